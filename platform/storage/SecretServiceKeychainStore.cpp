/*
 * Stores, looks up and removes texts as libsecret items matched by a service and an account
 * attribute. connect() first checks that the service answers, then builds the store; each later
 * call checks its texts, takes the mutex, builds an attribute table for that one call and blocks
 * until the reply. Those calls reduce a failure to nullopt or false, while connect() hands back a
 * reason.
 */
#include "platform/storage/SecretServiceKeychainStore.h"

#include <libsecret/secret.h>

#include <utility>

#include "platform/core/Json.h"

namespace platform {

namespace {

constexpr const char* kSchemaName = "platform.KeychainStore.GenericPassword";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kContentType = "text/plain";

// The static initialiser runs once even when several threads arrive together. Unused attribute
// slots stay zeroed, and libsecret reads the list up to the first entry without a name.
const SecretSchema* schema() {
  static const SecretSchema* made = [] {
    static SecretSchema s{};
    s.name = kSchemaName;
    // With no flags set, libsecret matches the schema name as well as the attributes, so a changed
    // kSchemaName would no longer find items stored under the old one.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kServiceAttribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = kAccountAttribute;
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return &s;
  }();
  return made;
}

// The two attributes as libsecret takes them. The table points into the
// copies held here, so it never outlives its texts.
class Attributes {
 public:
  Attributes(std::string service, std::string account)
      : service_(std::move(service)),
        account_(std::move(account)),
        table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The table is made without free functions, so it releases neither keys nor values. A copied
    // object would unref the same table twice, hence the deleted copies.
    g_hash_table_insert(table_, const_cast<char*>(kServiceAttribute), service_.data());
    g_hash_table_insert(table_, const_cast<char*>(kAccountAttribute), account_.data());
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table() const { return table_; }

 private:
  std::string service_;
  std::string account_;
  GHashTable* table_;
};

// Takes ownership of the error and frees it; null is accepted and gives "unknown error". Line
// breaks become spaces, so "no bus\nretry" reads "no bus retry".
std::string takeMessage(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// D-Bus strings must be UTF-8 without NUL.
bool fitsAttribute(const std::string& text) {
  // NUL needs its own test: it is valid UTF-8, but the C strings given to libsecret end at it, so
  // "ab\0cd" would name the same item as "ab".
  return text.find('\0') == std::string::npos && isValidUtf8(text);
}

}  // namespace

std::shared_ptr<SecretServiceKeychainStore> SecretServiceKeychainStore::connect(
    const std::string& service, std::string* error) {
  auto fail = [error](std::string reason) -> std::shared_ptr<SecretServiceKeychainStore> {
    if (error) *error = std::move(reason);
    return nullptr;
  };
  if (!fitsAttribute(service)) return fail("the service name is not UTF-8 text");
  GError* gerror = nullptr;
  SecretService* secret_service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &gerror);
  if (!secret_service) return fail(takeMessage(gerror));
  g_object_unref(secret_service);  // libsecret keeps the shared one alive

  // A session alone does not prove the service serves items: ask it for one.
  Attributes probe(service, "");
  SecretValue* value =
      secret_password_lookupv_binary_sync(schema(), probe.table(), nullptr, &gerror);
  if (value) secret_value_unref(value);
  // A missing item gives a null value and no error, which counts as an answer; only gerror
  // decides.
  if (gerror) return fail(takeMessage(gerror));
  return std::make_shared<SecretServiceKeychainStore>(service);
}

SecretServiceKeychainStore::SecretServiceKeychainStore(std::string service)
    : service_(std::move(service)) {}

std::optional<std::string> SecretServiceKeychainStore::textForKey(const std::string& key) {
  // The constructor is public and takes any string, so service_ may not have passed the check in
  // connect().
  if (!fitsAttribute(key) || !fitsAttribute(service_)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  Attributes attributes(service_, key);
  GError* gerror = nullptr;
  SecretValue* value =
      secret_password_lookupv_binary_sync(schema(), attributes.table(), nullptr, &gerror);
  if (gerror) g_error_free(gerror);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Built from the reported length, not up to a terminator, so NUL bytes inside the secret
  // survive.
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return text;
}

bool SecretServiceKeychainStore::setText(const std::string& key, const std::string& text) {
  if (!fitsAttribute(key) || !fitsAttribute(service_)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Attributes attributes(service_, key);
  // The label is for display in keyring programs; lookups go by the attributes. Service
  // "com.example.app" and key "token" give "com.example.app token".
  std::string label = service_.empty() ? key : service_ + " " + key;
  if (!isValidUtf8(label)) label = kSchemaName;
  SecretValue* value =
      secret_value_new(text.data(), static_cast<gssize>(text.size()), kContentType);
  GError* gerror = nullptr;
  // An item in the collection with the same attributes is updated, so setting a key twice does not
  // leave two entries.
  gboolean stored =
      secret_password_storev_binary_sync(schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), value, nullptr, &gerror);
  secret_value_unref(value);
  if (gerror) g_error_free(gerror);
  return stored;
}

bool SecretServiceKeychainStore::removeKey(const std::string& key) {
  if (!fitsAttribute(key) || !fitsAttribute(service_)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Attributes attributes(service_, key);
  GError* gerror = nullptr;
  // The result is ignored and gerror decides: removing a key twice returns true both times.
  secret_password_clearv_sync(schema(), attributes.table(), nullptr, &gerror);
  // False from clear with no error only means there was nothing to remove.
  if (gerror) {
    g_error_free(gerror);
    return false;
  }
  return true;
}

}  // namespace platform
