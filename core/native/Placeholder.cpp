// Removed once the loader lands.
namespace VeyraKeyManager::Native { int placeholder() { return 0; } }
