#include "store/locks.hpp"

#include "failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ledger {

namespace {

// FNV-1a over the bytes of a value.
std::uint64_t hash64(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// A company and unit at their field widths, as the modules store them.
std::string runKey(std::string_view company, std::string_view unit) {
  std::string key(company);
  key.resize(2, ' ');
  std::string u(unit);
  u.resize(8, ' ');
  return key + u;
}

// One byte of a lock file locked through its own open file description: the
// lock conflicts with every other description of the file, in this process
// or another, and goes away when the description is closed, which the
// kernel does when the process ends however it ends.
class ByteLock : public HeldLock {
public:
  ~ByteLock() override { close(fd_); }

  // nullptr when the byte is locked by another description and `wait` is
  // false.
  static std::unique_ptr<ByteLock> take(const std::string &path, off_t offset, bool wait) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      throw Failure{kExitDatabase, "cannot open the lock file " + path + ": " + std::strerror(errno)};
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = offset;
    range.l_len = 1;
    int result;
    do
      result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    while (result != 0 && errno == EINTR);
    if (result == 0)
      return std::unique_ptr<ByteLock>(new ByteLock(fd));
    const int error = errno;
    close(fd);
    if (!wait && (error == EAGAIN || error == EACCES))
      return nullptr;
    throw Failure{kExitDatabase, "cannot lock the lock file " + path + ": " + std::strerror(error)};
  }

private:
  explicit ByteLock(int fd) : fd_(fd) {}
  int fd_;
};

// Byte 0 is the writer lock; the run lock of a company and unit is a byte
// above it, at an offset that depends on nothing but the company and unit.
constexpr off_t kWriterByte = 0;
off_t runByte(std::string_view company, std::string_view unit) {
  return static_cast<off_t>(1 + (hash64(runKey(company, unit)) >> 2));
}

// A session-level advisory lock of PostgreSQL, keyed by two integers: the
// ledger's posting runs and the company in the first, the unit in the second.
class AdvisoryLock : public HeldLock {
public:
  AdvisoryLock(Connection &db, std::int32_t classKey, std::int32_t objectKey)
      : db_(db), classKey_(classKey), objectKey_(objectKey) {}
  ~AdvisoryLock() override {
    try {
      db_.scalar("SELECT CASE WHEN pg_advisory_unlock(CAST(? AS INTEGER), CAST(? AS INTEGER)) THEN 1 ELSE 0 END",
                 {integer(classKey_), integer(objectKey_)});
    } catch (const DatabaseError &) {
      // The session ends with the program, and the lock with it.
    }
  }

private:
  Connection &db_;
  std::int32_t classKey_, objectKey_;
};

// A session-owned application lock of SQL Server, named after the company and
// unit.
class ApplicationLock : public HeldLock {
public:
  ApplicationLock(Connection &db, std::string resource) : db_(db), resource_(std::move(resource)) {}
  ~ApplicationLock() override {
    try {
      db_.exec("EXEC sp_releaseapplock @Resource = ?, @LockOwner = 'Session'", {text(resource_, resource_.size())});
    } catch (const DatabaseError &) {
      // The session ends with the program, and the lock with it.
    }
  }

private:
  Connection &db_;
  std::string resource_;
};

// A named lock of MariaDB, held by the session that took it. The names are
// the server's, shared by all its databases: the name holds the database's.
class NamedLock : public HeldLock {
public:
  NamedLock(Connection &db, std::string name) : db_(db), name_(std::move(name)) {}
  ~NamedLock() override {
    try {
      db_.scalar("SELECT RELEASE_LOCK(?)", {text(name_, name_.size())});
    } catch (const DatabaseError &) {
      // The session ends with the program, and the lock with it.
    }
  }

private:
  Connection &db_;
  std::string name_;
};

// The name of a lock on MariaDB (a posting run's, unless `kind` says
// otherwise): the database as a hash (a name holds at most 64 characters),
// then the key (the company and unit as they stand).
std::string namedLockOf(Connection &db, const std::string &key, const char *kind = "ledger post ") {
  char database[17];
  std::snprintf(database, sizeof database, "%016llx",
                static_cast<unsigned long long>(hash64(db.scalar("SELECT DATABASE()"))));
  return std::string(kind) + database + " " + key;
}

} // namespace

std::string lockFileOf(Connection &db) {
  std::string databaseFile;
  try {
    for (const auto &row : db.query("PRAGMA database_list"))
      if (row.size() >= 3 && row[1].value_or("") == "main")
        databaseFile = row[2].value_or("");
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase, "cannot ask the database for its file", e.sqlState(), e.driverMessage()};
  }
  if (databaseFile.empty())
    throw Failure{kExitDatabase, "the database has no file to lock beside it (an in-memory database?)"};
  std::error_code error;
  std::filesystem::path file = std::filesystem::weakly_canonical(databaseFile, error);
  if (error)
    file = databaseFile;
  return file.string() + ".lock";
}

std::unique_ptr<HeldLock> takeWriterLock(Connection &db, const std::function<void()> &waiting) {
  const std::string path = lockFileOf(db);
  if (auto lock = ByteLock::take(path, kWriterByte, false))
    return lock;
  if (waiting)
    waiting();
  return ByteLock::take(path, kWriterByte, true);
}

void lockTrail(Connection &db, std::string_view company) {
  const std::string code = std::string(company) + "  ";
  if (db.engine() == schema::Engine::PostgreSQL) {
    const auto key = static_cast<std::int32_t>(0x4C540000U | static_cast<unsigned char>(code[0]) << 8 |
                                               static_cast<unsigned char>(code[1]));
    db.scalar("SELECT 1 FROM (SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), 0)) l", {integer(key)});
  } else if (db.engine() == schema::Engine::MariaDB) {
    const std::string name = namedLockOf(db, code.substr(0, 2), "ledger trail ");
    if (db.scalar("SELECT GET_LOCK(?, 60)", {text(name, name.size())}) != "1")
      throw DatabaseError("another command kept the audit trail of company " + std::string(company) +
                              " locked for a minute",
                          "", "GET_LOCK('" + name + "', 60) did not grant the lock");
    db.whenTransactionEnds([&db, name] {
      try {
        db.scalar("SELECT RELEASE_LOCK(?)", {text(name, name.size())});
      } catch (const DatabaseError &) {
        // The session ends with the program, and the lock with it.
      }
    });
  }
}

std::unique_ptr<HeldLock> tryRunLock(Connection &db, std::string_view company, std::string_view unit) {
  if (db.engine() == schema::Engine::SQLite)
    return ByteLock::take(lockFileOf(db), runByte(company, unit), false);
  const std::string key = runKey(company, unit);
  if (db.engine() == schema::Engine::SQLServer) {
    const std::string resource = "ledger post " + key;
    try {
      // 0 or 1: granted; a negative answer: another session holds it.
      const std::string granted =
          db.scalar("SET NOCOUNT ON; DECLARE @result INT; EXEC @result = sp_getapplock @Resource = ?, @LockMode = "
                    "'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @result",
                    {text(resource, resource.size())});
      if (granted.empty() || granted[0] == '-')
        return nullptr;
    } catch (const DatabaseError &e) {
      throw Failure{kExitDatabase, "cannot take the posting run lock", e.sqlState(), e.driverMessage()};
    }
    return std::make_unique<ApplicationLock>(db, resource);
  }
  if (db.engine() == schema::Engine::MariaDB) {
    try {
      const std::string name = namedLockOf(db, key);
      // 1: granted; 0: another session holds it; NULL: an error.
      const std::string granted = db.scalar("SELECT GET_LOCK(?, 0)", {text(name, name.size())});
      if (granted == "1")
        return std::make_unique<NamedLock>(db, name);
      if (granted == "0")
        return nullptr;
      throw DatabaseError("the server answered no lock", "", "GET_LOCK('" + name + "', 0) is NULL");
    } catch (const DatabaseError &e) {
      throw Failure{kExitDatabase, "cannot take the posting run lock", e.sqlState(), e.driverMessage()};
    }
  }

  const auto classKey = static_cast<std::int32_t>(0x4C500000U | static_cast<unsigned char>(key[0]) << 8 |
                                                  static_cast<unsigned char>(key[1]));
  const auto objectKey = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash64(key.substr(2))));
  try {
    if (db.scalar("SELECT CASE WHEN pg_try_advisory_lock(CAST(? AS INTEGER), CAST(? AS INTEGER)) THEN 1 ELSE 0 END",
                  {integer(classKey), integer(objectKey)}) != "1")
      return nullptr;
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase, "cannot take the posting run lock", e.sqlState(), e.driverMessage()};
  }
  return std::make_unique<AdvisoryLock>(db, classKey, objectKey);
}

void useWriteAheadLog(Connection &db) {
  std::string mode;
  try {
    // The answer is the mode the database is in afterwards. The statement
    // only takes effect once its row is fetched.
    mode = db.scalar("PRAGMA journal_mode=WAL");
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase, "cannot put the database into write-ahead-log mode", e.sqlState(), e.driverMessage()};
  }
  for (char &c : mode)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mode != "wal")
    throw Failure{kExitDatabase, "the database stays in journal mode '" + mode +
                                     "' instead of write-ahead-log mode; is another program using it?"};
}

void waitForWriteLock(Connection &db) {
  try {
    db.exec("BEGIN IMMEDIATE");
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase,
                  "the database stays locked by another program (waited for it once); nothing was written: try "
                  "again when that program has finished",
                  e.sqlState(), e.driverMessage()};
  }
  db.exec("ROLLBACK");
}

} // namespace ledger
