#pragma once

namespace quorrel {

// The program's entry: builds the application and runs its event loop.
int run_app();

} // namespace quorrel
