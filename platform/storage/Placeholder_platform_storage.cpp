// Keeps the library non-empty while its classes are being written.
namespace {
[[maybe_unused]] int placeholder_platform_storage;
}
