// Keeps the library non-empty until the first operation unit lands.
namespace vorlane::detail { int operations_stub = 0; }
