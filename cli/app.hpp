// What the commands of the ledger program share: the global options, the
// connection and the session fields that are handed to every module.
#pragma once

#include "checks.hpp"
#include "failure.hpp"
#include "output/result.hpp"
#include "posting/module_calls.hpp"
#include "store/db.hpp"
#include "store/locks.hpp"
#include "store/schema_update.hpp"
#include "values.hpp"

#include "frame/frame.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ledger {

struct GlobalOptions {
  std::string databaseFile = "ledger.sqlite";
  std::string connect;        // any ODBC connection string or DSN
  bool connectGiven = false;  // --connect was given: the embedded file is not used
  bool databaseGiven = false; // --db was given
  std::string moduleRoot;
  Format format = Format::Text;
  bool quiet = false;
  // What the audit trail records of this invocation: the command's name and
  // its arguments (trail.hpp).
  std::string command, arguments;
};

// A word as a shell reads it back: quoted when it holds anything but plain
// file-name characters.
std::string shellWord(const std::string &word);

// The global options by which a command that the program suggests names the
// database this run used: " --db FILE" when --db was given, " --connect <the
// same connection>" for a connection string (which may hold a password, so
// it is never printed), nothing for the default file.
std::string databaseWords(const GlobalOptions &options);

// What a command does with the database, and so which locks it holds for
// its whole run (locks.hpp): Read takes none; Write takes the embedded
// database's writer lock; Posting first takes the posting run lock of the
// company and unit (refused while another run holds it), then the writer
// lock.
enum class Access { Read, Write, Posting };

class App {
public:
  explicit App(GlobalOptions options) : options_(std::move(options)) {}

  const GlobalOptions &options() const { return options_; }
  // The command the trail records for the work that follows (a command that
  // runs another's work names it).
  void setInvocation(std::string command, std::string arguments) {
    options_.command = std::move(command);
    options_.arguments = std::move(arguments);
  }

  // Opens the database: the embedded SQLite file (in WAL mode) or the
  // --connect connection. Only with createTables (init and demo) is a missing
  // file created and are missing tables created, on any engine; otherwise
  // either is a failure that says how to create them. With Access::Write the
  // writer lock is taken as soon as the database is open. `record` writes the
  // trail record of the tables created (see updateSchema).
  Connection &open(bool createTables = false, Access access = Access::Read, const SchemaRecord &record = {});
  Connection &db() { return *db_; }
  // Another connection to the database that open() opened, made the same way
  // (to watch a long run from the side).
  std::unique_ptr<Connection> connectAgain() const { return std::make_unique<Connection>(connectionString_); }
  // A second connection of the program's own, opened by the first call and
  // kept for the command: the audit trail's records that are no part of a
  // transaction of the command (a posting run's) are written on it, each in
  // a transaction of its own. After such a transaction failed, the record
  // drops it (dropTrailConnection) and the next one opens another: a driver
  // may not begin a new transaction after a failed commit.
  Connection &trailConnection();
  void dropTrailConnection() { trail_.reset(); }
  // Before a posting run that selects about `rows` lines: where the program
  // has the posting's connection read every query in batches (PostgreSQL),
  // a selection that fits one batch is read whole instead, which holds no
  // more.
  void readPostingSelection(long long rows);
  // The tables that open() created.
  const std::vector<std::string> &createdTables() const { return createdTables_; }
  // The indexes that open() created (init brings an older database's up to
  // date).
  const std::vector<std::string> &createdIndexes() const { return createdIndexes_; }

  // Opens the database and checks that the company (and the unit, when
  // given) exist, then takes the locks of the access.
  Connection &openFor(std::string_view company, std::optional<std::string_view> unit, Access access = Access::Read);

  // The session for a company and unit; the DBMS name and handles of the
  // open connection.
  frame::HostSession session(std::string_view company, std::string_view unit);

private:
  // The writer lock of an SQLite database, the embedded file or one named by
  // --connect (waiting for another ledger command that holds it), then one
  // bounded wait for the database's own write lock. Nothing on another
  // engine.
  void lockForWriting();

  GlobalOptions options_;
  std::string connectionString_;
  std::unique_ptr<Connection> db_;
  std::unique_ptr<Connection> trail_;
  bool readsInBatches_ = false; // the program chose it for the posting's connection
  std::vector<std::string> createdTables_, createdIndexes_;
  // Released before the connection closes.
  std::unique_ptr<HeldLock> writerLock_;
  std::unique_ptr<HeldLock> runLock_;
};

} // namespace ledger
