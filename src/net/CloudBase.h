// The request component's header under its former name: it only includes net/HttpsRequest.h.
// Kept while tests/sync/GoogleLoginTest.cpp still includes it; remove it with that include.
#pragma once

#include "net/HttpsRequest.h"  // IWYU pragma: export
