// placeholder so the library has a source until its classes land
namespace { [[maybe_unused]] int placeholder_sdk; }
