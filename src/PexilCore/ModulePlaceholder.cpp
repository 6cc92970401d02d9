// Placeholder source until the first real one lands.
namespace pexil::core {
}
