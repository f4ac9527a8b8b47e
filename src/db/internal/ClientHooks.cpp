/*
 * Keeps each thread's current connection request in a thread-local pointer; scopes nest, each
 * restoring on exit the request it replaced.
 */
#include "db/internal/ClientHooks.h"

namespace ovag::db::internal {

namespace {
thread_local ClientRequest* current = nullptr;
}

ClientRequestScope::ClientRequestScope(ClientRequest& request) : outer_(current) {
    current = &request;
}

ClientRequestScope::~ClientRequestScope() {
    current = outer_;
}

ClientRequest* currentClientRequest() {
    return current;
}

}  // namespace ovag::db::internal
