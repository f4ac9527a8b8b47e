// Loopback ports for tests that need a server to be absent.
#pragma once

namespace ovag::test {

// A port on 127.0.0.1 that nothing listens on: one the system just gave out and that was closed
// again, so a connection to it is refused.
int closedPort();

}  // namespace ovag::test
