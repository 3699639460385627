/*
 * Signs request parameters, keeps the server URLs, access token and user info in the environment's
 * stores, and converts between JSON, plain text and the authcode transport form. Signing runs from
 * sign() through signingText(), which joins the members in an order picked by signingOrder(),
 * appends the app key and hashes the whole. The order compares a folded form of the keys first and
 * their plain form on a tie. User info is read back through decodeString() and
 * dictionaryFromString(), so a failure in either step ends as nullopt. Nothing is cached here: the
 * stores and the app key are looked up on each call.
 */
#include "sdk/VXTools.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

#include "platform/core/Crypto.h"
#include "platform/core/Environment.h"
#include "platform/core/TextForm.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/DiscuzAuthentic.h"
#include "sdk/StaticParamete.h"

namespace talvor {

namespace {

constexpr const char* kStringFromJsonError = "StringFromJsonError --- %@";
constexpr const char* kDictionaryFromJsonStringError = "DictionaryFromJsonStringError --- %@";
constexpr const char* kUidMember = "uid";
constexpr const char* kUnameMember = "uname";

platform::UserDefaults& userDefaults() {
  return platform::Environment::current().get<platform::UserDefaults>();
}

platform::KeychainStore& keychain() {
  return platform::Environment::current().get<platform::KeychainStore>();
}

// ---- Signing order -------------------------------------------------------

bool isAscii(std::string_view text) {
  for (const char c : text) {
    // Without the cast, a byte from 0x80 up is negative where char is signed and would pass as
    // ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isDigitUnit(char c) {
  return c >= '0' && c <= '9';
}
int digitValue(char c) {
  return c - '0';
}
// Works on single UTF-16 units, so a digit outside the basic plane, stored as a surrogate pair,
// does not count as a digit and is compared as ordinary units.
bool isDigitUnit(char16_t c) {
  return c < 0x80 ? (c >= u'0' && c <= u'9') : u_isdigit(c) != 0;
}
// Call it only for units that isDigitUnit accepts; ICU gives -1 for anything that is no decimal
// digit. The Arabic-Indic digit U+0663 gives 3.
int digitValue(char16_t c) {
  return c < 0x80 ? c - u'0' : u_charDigitValue(c);
}

// Compares two folded texts unit by unit, a run of decimal digits against a
// run of digits by numeric value.
template <class Char>
int compareFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  // The two positions can drift apart, because equal numbers may be written with different
  // lengths: after the digits of "a007b" and "a7b", i is 4 and j is 2.
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigitUnit(a[i]) && isDigitUnit(b[j])) {
      size_t ai = i;
      size_t bj = j;
      while (ai < a.size() && isDigitUnit(a[ai])) ++ai;
      while (bj < b.size() && isDigitUnit(b[bj])) ++bj;
      // Leading zeros carry no value.
      size_t as = i;
      size_t bs = j;
      while (as < ai && digitValue(a[as]) == 0) ++as;
      while (bs < bj && digitValue(b[bs]) == 0) ++bs;
      // With the zeros skipped, the longer run is the larger number. The digits are never turned
      // into an integer, so a run of any length cannot overflow. For "item10" and "item9" this
      // compares 2 digits with 1 and returns 1.
      if (ai - as != bj - bs) return ai - as < bj - bs ? -1 : 1;
      for (; as < ai; ++as, ++bs) {
        const int da = digitValue(a[as]);
        const int db = digitValue(b[bs]);
        if (da != db) return da < db ? -1 : 1;
      }
      // Equal values: continue behind both complete runs, zeros included. "a01" and "a1" therefore
      // compare as 0 here, and the caller's plain comparison has to separate them.
      i = ai;
      j = bj;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is used up and everything before matched, so the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

template <class Char>
int comparePlain(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Touches A to Z only and ignores the process locale, so the signing order cannot change with the
// device's language.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A key made ready for comparison: `folded` has full-width and half-width
// forms mapped to their ordinary forms, letters lower-cased and canonical
// equivalents brought to one form (NFD); `plain` is the key's own UTF-16.
struct UnicodeSortKey {
  std::u16string folded;
  std::u16string plain;
};

// Folds in three steps whose order matters: width first, then case, then NFD. A full-width capital
// U+FF21 becomes "A", then "a", and so meets the ordinary letter.
UnicodeSortKey unicodeSortKey(std::string_view key) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const icu::UnicodeString plain =
      icu::UnicodeString::fromUTF8(icu::StringPiece(key.data(), static_cast<int32_t>(key.size())));
  UnicodeSortKey out;
  out.plain.assign(reinterpret_cast<const char16_t*>(plain.getBuffer()),
                   static_cast<size_t>(plain.length()));
  // Without the normalizers nfkd must not be used. The key's own UTF-16 then serves as the folded
  // form, which still gives a definite order.
  if (U_FAILURE(status)) {
    out.folded = out.plain;
    return out;
  }
  icu::UnicodeString widthFolded;
  // Steps by code point: U16_LENGTH is 2 for a surrogate pair, so a pair is never split.
  for (int32_t i = 0; i < plain.length();) {
    const UChar32 c = plain.char32At(i);
    const int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    icu::UnicodeString mapped;
    // Only wide and narrow forms are mapped. Other compatibility characters, such as a superscript
    // two, keep their own identity; running NFKD over the whole key would merge them with plain
    // digits and letters.
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getDecomposition(c, mapped)) {
      widthFolded.append(mapped);
    } else {
      widthFolded.append(c);
    }
    i += U16_LENGTH(c);
  }
  // The root locale keeps language rules out, such as the Turkish one that lower-cases "I" to a
  // dotless i.
  widthFolded.toLower(icu::Locale::getRoot());
  icu::UnicodeString normalized = nfd->normalize(widthFolded, status);
  if (U_FAILURE(status)) normalized = widthFolded;
  out.folded.assign(reinterpret_cast<const char16_t*>(normalized.getBuffer()),
                    static_cast<size_t>(normalized.length()));
  return out;
}

int compareUnicode(const UnicodeSortKey& a, const UnicodeSortKey& b) {
  const int c = compareFolded<char16_t>(a.folded, b.folded);
  if (c != 0) return c;
  // Keys that differ only in case, width or leading zeros fold alike. std::sort is not stable, so
  // without this tie-break their order, and with it the signature, would not be fixed.
  return comparePlain<char16_t>(a.plain, b.plain);
}

// `plain` only views the caller's key, which must outlive this struct; `folded` is an owned copy.
struct AsciiSortKey {
  std::string folded;
  std::string_view plain;
};

int compareAscii(const AsciiSortKey& a, const AsciiSortKey& b) {
  const int c = compareFolded<char>(a.folded, b.folded);
  if (c != 0) return c;
  return comparePlain<char>(a.plain, b.plain);
}

// Keys of lower-case letters, underscores and other ASCII without digits or
// capitals sort in plain byte order: folding changes none of them.
bool isPlainOrderKey(std::string_view key) {
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Both pointers lead into the JSON object being signed and hold only while that object is neither
// changed nor destroyed.
struct Member {
  const std::string* key;
  const platform::Json* value;
};

// The members in signing order (pointers into `parameters`, an object).
std::vector<Member> signingOrder(const platform::Json& parameters) {
  std::vector<Member> keys;
  keys.reserve(parameters.size());
  // One pass over the keys picks the cheapest path that gives the right order: no sorting, ASCII
  // folding, or full Unicode folding. A single non-ASCII key sends all keys down the Unicode path,
  // so that every pair is compared by the same rule.
  bool plain_order = true;
  bool ascii = true;
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    const std::string& key = it.key();
    keys.push_back({&key, &it.value()});
    if (plain_order && !isPlainOrderKey(key)) plain_order = false;
    if (ascii && !isAscii(key)) ascii = false;
  }
  // The JSON object keeps its members in byte order already.
  if (plain_order) return keys;
  if (ascii) {
    std::vector<AsciiSortKey> sort_keys;
    sort_keys.reserve(keys.size());
    for (const Member& m : keys) sort_keys.push_back({asciiLower(*m.key), *m.key});
    // Sorts indices instead of the entries, so the folded strings stay in place and index x still
    // names the same member in both `keys` and `sort_keys`.
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return compareAscii(sort_keys[x], sort_keys[y]) < 0; });
    std::vector<Member> sorted;
    sorted.reserve(keys.size());
    for (size_t i : order) sorted.push_back(keys[i]);
    return sorted;
  }
  std::vector<UnicodeSortKey> sort_keys;
  sort_keys.reserve(keys.size());
  for (const Member& m : keys) sort_keys.push_back(unicodeSortKey(*m.key));
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t x, size_t y) { return compareUnicode(sort_keys[x], sort_keys[y]) < 0; });
  std::vector<Member> sorted;
  sorted.reserve(keys.size());
  for (size_t i : order) sorted.push_back(keys[i]);
  return sorted;
}

// A string goes in as its bare characters, without JSON quotes or escapes.
void appendTextForm(std::string& out, const platform::Json& value) {
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else {
    out += platform::textForm(value);
  }
}

// ---- Transport form ------------------------------------------------------

void replaceAll(std::string& text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
}

}  // namespace

std::string VXTools::md5(const std::string& text) {
  return platform::md5Hex(text);
}

int VXTools::compareSigningOrder(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) return compareAscii({asciiLower(a), a}, {asciiLower(b), b});
  return compareUnicode(unicodeSortKey(a), unicodeSortKey(b));
}

std::string VXTools::signingText(const platform::Json& parameters) {
  std::string text;
  // Anything but an object contributes no members, which leaves the app key alone as the text.
  if (parameters.is_object()) {
    text.reserve(parameters.size() * 32 + 32);
    for (const Member& m : signingOrder(parameters)) {
      text += *m.key;
      text += '=';
      appendTextForm(text, *m.value);
      text += '&';
    }
  }
  // The key follows the last "&" directly: {"b":"y","a":"x"} gives "a=x&b=y&" and then the app
  // key.
  text += platform::textForm(StaticParamete::manager()->appKey());
  return text;
}

platform::Json VXTools::sign(const platform::Json& parameters) {
  // The signature covers exactly the given members, a "sign" among them.
  std::string signature = md5(signingText(parameters));
  platform::Json signed_parameters = parameters.is_object() ? parameters : platform::Json::object();
  // Set after the hash was taken, so the new signature never covers itself; an earlier "sign"
  // value is replaced.
  signed_parameters[kSignKey] = std::move(signature);
  return signed_parameters;
}

platform::Json VXTools::sign(platform::Json&& parameters) {
  // Must come before the move below, which leaves `parameters` without its members.
  std::string signature = md5(signingText(parameters));
  platform::Json signed_parameters =
      parameters.is_object() ? std::move(parameters) : platform::Json::object();
  signed_parameters[kSignKey] = std::move(signature);
  return signed_parameters;
}

void VXTools::saveSDKRegisterData(const platform::Json& answer) {
  auto& defaults = userDefaults();
  // Each level is looked up only if the one above was found. An answer lacking a level or a URL
  // leaves the stored value as it was, and "pay" and "user" are handled independently.
  const platform::Json* data = platform::member(answer, "data");
  const platform::Json* api = data ? platform::member(*data, "api") : nullptr;
  const platform::Json* pay = api ? platform::member(*api, "pay") : nullptr;
  const platform::Json* user = api ? platform::member(*api, "user") : nullptr;
  if (pay) {
    if (auto url = platform::stringMember(*pay, "cch_create_order"))
      defaults.setObject(kTalvorCreateOrderKey, *url);
  }
  if (user) {
    if (auto url = platform::stringMember(*user, "cch_login"))
      defaults.setObject(kChannelLoginKey, *url);
  }
  defaults.synchronize();
}

void VXTools::saveLoginAccessToken(const std::string& token) {
  (void)keychain().setText(kTalvorAccessTokenKey, token);
  auto& defaults = userDefaults();
  // readLoginAccesstoken falls back to this copy, so leaving it could bring back an outdated token
  // once the keychain has none.
  defaults.removeObjectForKey(kTalvorAccessTokenKey);
  defaults.synchronize();
}

std::optional<std::string> VXTools::readLoginAccesstoken() {
  auto& store = keychain();
  if (auto token = store.textForKey(kTalvorAccessTokenKey)) return token;
  // Earlier versions kept the token in the user defaults: move it once.
  auto& defaults = userDefaults();
  std::optional<std::string> legacy = defaults.stringForKey(kTalvorAccessTokenKey);
  if (!legacy) return std::nullopt;
  // Only a token that reached the keychain leaves the defaults; dropping it
  // otherwise would log the player out.
  if (store.setText(kTalvorAccessTokenKey, *legacy)) {
    defaults.removeObjectForKey(kTalvorAccessTokenKey);
    defaults.synchronize();
  }
  // Returned even if the keychain refused it; the defaults still hold the token then, and the next
  // read tries the move again.
  return legacy;
}

void VXTools::deleteLoginAccessToken() {
  (void)keychain().removeKey(kTalvorAccessTokenKey);
  auto& defaults = userDefaults();
  // Both places must be cleared, or the next read would find the old copy and move it back into
  // the keychain.
  defaults.removeObjectForKey(kTalvorAccessTokenKey);
  defaults.synchronize();
}

// Stored exactly as given. The readers run it through decodeString, so the text has to be in the
// transport form already.
void VXTools::saveLoginUserInfo(const std::string& userInfo) {
  auto& defaults = userDefaults();
  defaults.setObject(kTalvorUserInfoKey, userInfo);
  defaults.synchronize();
}

void VXTools::deleteUserInfo() {
  auto& defaults = userDefaults();
  defaults.removeObjectForKey(kTalvorUserInfoKey);
  defaults.synchronize();
}

namespace {

// Steps shared by getUserIDJsonString and getUserID: the stored user info,
// decoded and parsed, or nullopt.
std::optional<platform::Json> storedUserInfo() {
  std::optional<std::string> stored = userDefaults().stringForKey(kTalvorUserInfoKey);
  if (!stored) return std::nullopt;
  const std::string decoded = VXTools::decodeString(*stored);
  // An empty text is how decodeString reports failure; stopping here avoids a JSON error line in
  // the log.
  if (decoded.empty()) return std::nullopt;
  return VXTools::dictionaryFromString(decoded);
}

}  // namespace

// Reduces the stored info to "uname" and "uid" and encodes that again, so other members do not get
// out. If either is missing there is no result.
std::optional<std::string> VXTools::getUserIDJsonString() {
  std::optional<platform::Json> info = storedUserInfo();
  if (!info) return std::nullopt;
  const platform::Json* uid = platform::member(*info, kUidMember);
  const platform::Json* uname = platform::member(*info, kUnameMember);
  if (!uid || !uname) return std::nullopt;
  platform::Json user = platform::Json::object();
  user[kUnameMember] = *uname;
  user[kUidMember] = *uid;
  std::optional<std::string> text = stringFromDictionary(user);
  if (!text) return std::nullopt;
  return encodeString(*text);
}

// Hands back "uid" in its own JSON type. It needs no "uname", so it can succeed where
// getUserIDJsonString returns nullopt.
std::optional<platform::Json> VXTools::getUserID() {
  std::optional<platform::Json> info = storedUserInfo();
  if (!info) return std::nullopt;
  const platform::Json* uid = platform::member(*info, kUidMember);
  if (!uid) return std::nullopt;
  return *uid;
}

std::optional<std::string> VXTools::stringFromDictionary(const platform::Json& dictionary) {
  platform::JsonWriteResult written = platform::writeJson(dictionary, /*pretty=*/true);
  if (!written.text) {
    platform::log(platform::format(kStringFromJsonError, {written.error}));
    return std::nullopt;
  }
  return std::move(written.text);
}

std::optional<platform::Json> VXTools::dictionaryFromString(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  platform::JsonReadResult read = platform::readJson(*text);
  if (!read.value) {
    platform::log(platform::format(kDictionaryFromJsonStringError, {read.error}));
    return std::nullopt;
  }
  // Valid JSON that is no object, such as "[1]" or "3", is turned down without a log line.
  if (!read.value->is_object()) return std::nullopt;
  return std::move(read.value);
}

std::string VXTools::encodeString(const std::string& text) {
  std::string encoded = DiscuzAuthentic::authcodeEncode(text, StaticParamete::manager()->appKey());
  // Together the three steps turn "ab+/c==" into "ab-_c", which needs no escaping in a URL.
  encoded.erase(std::remove(encoded.begin(), encoded.end(), '='), encoded.end());
  replaceAll(encoded, '/', '_');
  replaceAll(encoded, '+', '-');
  return encoded;
}

std::string VXTools::decodeString(const std::string& text) {
  std::string authcode = text;
  // Restores the two replaced characters only. The removed "=" signs are not put back, so
  // authcodeDecode receives the text without them.
  replaceAll(authcode, '_', '/');
  replaceAll(authcode, '-', '+');
  return DiscuzAuthentic::authcodeDecode(authcode, StaticParamete::manager()->appKey());
}

}  // namespace talvor
