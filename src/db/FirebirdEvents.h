// Waiting for the events a Firebird database posts (POST_EVENT in a trigger or procedure,
// delivered when the posting transaction commits), on an attachment of its own that does
// nothing else.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/Connection.h"

namespace ovag::db {

class FirebirdEvents {
  public:
    // Attaches to the database of `params` (a Firebird one) and asks for `names`. `posted` is
    // called on the client library's own thread whenever one of them was posted, or the link
    // was lost: it must only wake the owner, who then calls take(). Raises DatabaseError when
    // the database cannot be attached.
    FirebirdEvents(const ConnectionParams& params, std::vector<std::string> names,
                   std::function<void()> posted);
    // Stops waiting and detaches.
    ~FirebirdEvents();
    FirebirdEvents(const FirebirdEvents&) = delete;
    FirebirdEvents& operator=(const FirebirdEvents&) = delete;

    // The names posted since the last take (each once, whatever its count), and asks for the
    // next posts. The database's first answer (at once) only sets where counting starts. Raises
    // DatabaseError once the link is lost: attach anew.
    std::vector<std::string> take();
    // Asks the database something (one round trip): raises DatabaseError when the link is
    // gone, which a lost link does not always announce on its own.
    void check();

    struct State;  // internal

  private:
    std::shared_ptr<State> state_;
};

}  // namespace ovag::db
