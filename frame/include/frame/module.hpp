// What every module has in common: the session parameters that end each
// parameter list, the record a module keeps for the life of the process, and
// how one module calls another by its module path.
#pragma once

#include "frame/fields.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace frame {

// The five parameters that close every parameter list, as the caller's own
// fields. A module passes them on unchanged to every module it calls.
struct SessionContext {
  Text<2> *company;
  Text<8> *unit;
  Text<15> *dbmsName;
  Handle *environment;
  Handle *connection;
};

// The same five fields held by the host that makes the calls; context()
// points at them.
struct HostSession {
  Text<2> company;
  Text<8> unit;
  Text<15> dbmsName;
  Handle environment;
  Handle connection;

  SessionContext context() { return {&company, &unit, &dbmsName, &environment, &connection}; }
};

// One record per module per process. On the first entry every byte becomes a
// space, whatever the field's kind; from then on the record is kept from call
// to call.
template <class Record> class ModuleState {
  static_assert(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>,
                "a module record is plain fixed-layout fields");

public:
  Record &enter() {
    if (!entered_) {
      std::memset(static_cast<void *>(&record_), ' ', sizeof record_);
      entered_ = true;
    }
    return record_;
  }

private:
  Record record_;
  bool entered_ = false;
};

// Result of a call whose module library or entry could not be found.
inline constexpr CallStatus kModuleMissing = -1;

// Resolves a module path ("PGMS\DEL\ACMAPDEL.DLL") to the entry function of
// the library at $MODULE_ROOT/PGMS/DEL/ACMAPDEL.so, once per path per process.
class ModuleLoader {
public:
  // The file a module path names: each "\" becomes "/", a trailing ".DLL"
  // becomes ".so", relative to MODULE_ROOT (or the current directory when
  // MODULE_ROOT is unset or empty).
  static std::string fileFor(std::string_view modulePath);

  // Why a module path cannot name a file inside the module root, or "" when
  // it can: a drive ("C:") or absolute prefix, or an empty, "." or ".."
  // segment. Such a path is never loaded.
  static std::string whyRefused(std::string_view modulePath);

  // The entry function, or nullptr after one line on stderr saying which path,
  // which file and why (a refused path is never looked for). A found entry is remembered and never looked up again;
  // a missing one is looked for again on the next call.
  static void *resolve(std::string_view modulePath);

  // Calls the module with exactly the given argument pointers and returns its
  // result, or kModuleMissing when it cannot be found. The result is read as
  // 16 bits: the low half of our entries' int, and all of what a host's
  // module that returns a 16-bit value sets.
  template <class... Fields> static CallStatus call(std::string_view modulePath, Fields *...args) {
    void *entry = resolve(modulePath);
    if (entry == nullptr)
      return kModuleMissing;
    using Entry = CallStatus (*)(std::conditional_t<true, void *, Fields>...);
    return reinterpret_cast<Entry>(entry)(const_cast<void *>(static_cast<const void *>(args))...);
  }

  // Calls the module with the given argument pointers followed by the five
  // session parameters.
  template <class... Fields>
  static CallStatus callWithSession(std::string_view modulePath, const SessionContext &session, Fields *...args) {
    return call(modulePath, args..., session.company, session.unit, session.dbmsName, session.environment,
                session.connection);
  }
};

} // namespace frame
