// The module calls of a command: whether their libraries can be loaded, and
// the calls of one maintenance command made as one transaction, with what the
// diagnostics module reported of them.
#pragma once

#include "failure.hpp"
#include "store/db.hpp"

#include "frame/frame.hpp"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ledger {

// The module calls of one maintenance command, made inside atomically().
// It keeps the first call that failed: a module that returned non-zero, or
// one during which the diagnostics module reported a failed database call.
class ModuleCalls {
public:
  // Calls the module with its own fields, then the five session fields.
  template <class... Fields>
  frame::CallStatus call(std::string_view modulePath, const frame::SessionContext &session, Fields *...args) {
    const frame::CallStatus result = frame::ModuleLoader::callWithSession(modulePath, session, args...);
    noteCall(modulePath, result);
    return result;
  }

  bool failed() const { return !failedModule_.empty(); }
  // What failed, in words, and the first diagnostic of it.
  std::string why() const;
  const std::string &sqlState() const { return sqlState_; }
  const std::string &driverMessage() const { return driverMessage_; }

private:
  void noteCall(std::string_view modulePath, frame::CallStatus result);

  std::string failedModule_;
  frame::CallStatus failedResult_ = 0;
  int reports_ = 0;
  std::string sqlState_, driverMessage_;
};

// Runs the module calls of one maintenance command (`what`, in words) on the
// connection as one transaction of its own: committed when every call
// succeeded and the transaction is still whole; otherwise rolled back and a
// Failure with kExitDatabase says which module failed and why, and whether
// the work was rolled back whole (on SQLite the database can end the
// transaction by itself part way, and a rollback can be refused: then it says
// that part of the work may have taken effect). A transaction that cannot be
// started or committed is a failure too. The connection is back in
// autocommit mode afterwards. Before the commit, `record` appends the
// command's audit trail record in the same transaction; a record the
// database refuses rolls everything back too.
void atomically(Connection &connection, const std::string &what, const std::function<void(ModuleCalls &)> &calls,
                const std::function<void()> &record);

// Fails with kExitNoModule when the module's library cannot be loaded (the
// loader has already said why on stderr).
void requireModule(std::string_view modulePath);
// The module and every module it calls: a run that would stop halfway for a
// missing library is not started.
void requireModules(std::initializer_list<std::string_view> modulePaths);

} // namespace ledger
