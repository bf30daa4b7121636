#include "app.hpp"
#include "locks.hpp"

#include <cstdio>
#include <ctime>

namespace ledger {

namespace {

bool isDigits(std::string_view value) {
  for (char c : value)
    if (c < '0' || c > '9')
      return false;
  return true;
}

int daysInMonth(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string twoDigits(int n) { return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}; }

// The first word of a CREATE statement's table: "CREATE TABLE X (" or
// "CREATE INDEX I ON X (".
std::string tableOf(const std::string &statement) {
  auto word = [&](std::size_t from, std::size_t &end) {
    while (from < statement.size() && std::isspace(static_cast<unsigned char>(statement[from])))
      ++from;
    end = from;
    while (end < statement.size() && !std::isspace(static_cast<unsigned char>(statement[end])) && statement[end] != '(')
      ++end;
    return statement.substr(from, end - from);
  };
  std::size_t at = 0;
  std::vector<std::string> words;
  for (int i = 0; i < 6 && at < statement.size(); ++i)
    words.push_back(word(at, at));
  if (words.size() >= 3 && words[1] == "TABLE")
    return words[2];
  if (words.size() >= 5 && words[1] == "INDEX" && words[3] == "ON")
    return words[4];
  return {};
}

} // namespace

void checkCode(std::string_view label, std::string_view value, std::size_t width, bool required) {
  if (required && trimmed(value).empty())
    throw Failure{kExitBadInput, std::string(label) + " must not be empty"};
  if (value.size() > width)
    throw Failure{kExitBadInput, std::string(label) + " '" + std::string(value) + "' is " +
                                     std::to_string(value.size()) + " characters long; it holds at most " +
                                     std::to_string(width)};
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f)
      throw Failure{kExitBadInput, std::string(label) + " contains a control character"};
}

void checkDate(std::string_view label, std::string_view value) {
  bool valid = value.size() == 8 && isDigits(value);
  if (valid) {
    const int day = std::stoi(std::string(value.substr(0, 2)));
    const int month = std::stoi(std::string(value.substr(2, 2)));
    const int year = std::stoi(std::string(value.substr(4, 4)));
    valid = year >= 1900 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(month, year);
  }
  if (!valid)
    throw Failure{kExitBadInput, std::string(label) + " '" + std::string(value) +
                                     "' is not a valid date written as DDMMYYYY (day, month, year)"};
}

std::string toColumnDate(std::string_view d) {
  return std::string(d.substr(4, 4)) + std::string(d.substr(2, 2)) + std::string(d.substr(0, 2));
}

std::string toParameterDate(std::string_view c) {
  return std::string(c.substr(6, 2)) + std::string(c.substr(4, 2)) + std::string(c.substr(0, 4));
}

std::string dayBefore(std::string_view d) {
  int day = std::stoi(std::string(d.substr(0, 2)));
  int month = std::stoi(std::string(d.substr(2, 2)));
  int year = std::stoi(std::string(d.substr(4, 4)));
  if (--day == 0) {
    if (--month == 0) {
      month = 12;
      --year;
    }
    day = daysInMonth(month, year);
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d%02d%04d", day, month, year);
  return buffer;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%d%m%Y", &local);
  return buffer;
}

std::string formatCents(long long cents, bool grouped) {
  const bool negative = cents < 0;
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(cents) : static_cast<unsigned long long>(cents);
  std::string whole = std::to_string(magnitude / 100);
  if (grouped)
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
      whole.insert(static_cast<std::size_t>(at), ",");
  return (negative ? "-" : "") + whole + "." + twoDigits(static_cast<int>(magnitude % 100));
}

std::string trimmed(std::string_view value) {
  while (!value.empty() && value.back() == ' ')
    value.remove_suffix(1);
  return std::string(value);
}

Connection &App::open(bool createTables) {
  const bool embedded = options_.connect.empty();
  std::string connectionString;
  if (embedded) {
    const std::string &file = options_.databaseFile;
    // The file name goes into a connection string: characters that would end
    // or open an attribute there are refused rather than passed on.
    if (file.empty() || file.find_first_of(";{}") != std::string::npos)
      throw Failure{kExitBadInput, "database file name '" + file + "' cannot contain ';', '{' or '}'"};
    // StepAPI=1: the driver steps through a result instead of holding all
    // of it first, so a large period's selection is not copied into memory
    // twice (the posting keeps the lines in its own table).
    connectionString = "Driver=SQLite3;Database=" + file + ";Timeout=10000;StepAPI=1;";
  } else if (options_.connect.find('=') == std::string::npos) {
    connectionString = "DSN=" + options_.connect + ";";
  } else {
    connectionString = options_.connect;
  }

  try {
    db_ = std::make_unique<Connection>(connectionString);
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase,
                  std::string(e.what()) + (embedded ? " '" + options_.databaseFile + "'" : " (--connect)"),
                  e.sqlState(), e.driverMessage()};
  }
  // A database file shared by several readers and one writer at a time.
  if (embedded)
    useWriteAheadLog(*db_);

  const auto dialect = db_->engine();
  std::vector<std::string> missing;
  for (const auto &statement : schema::statements(dialect)) {
    const std::string table = tableOf(statement);
    const bool isTable = statement.find("CREATE TABLE") != std::string::npos;
    if (isTable && !table.empty() && !db_->succeeds("SELECT COUNT(*) FROM " + table + " WHERE 1 = 0"))
      missing.push_back(table);
  }
  if (missing.empty())
    return *db_;
  if (!embedded && !createTables) {
    std::string list;
    for (const auto &t : missing)
      list += (list.empty() ? "" : ", ") + t;
    throw Failure{kExitDatabase, "the database lacks the ledger tables " + list +
                                     "; create them (ledger demo creates every missing table)"};
  }
  try {
    for (const auto &statement : schema::statements(dialect)) {
      const std::string table = tableOf(statement);
      if (std::find(missing.begin(), missing.end(), table) != missing.end())
        db_->exec(statement);
    }
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase, std::string("cannot create the ledger tables: ") + e.what(), e.sqlState(),
                  e.driverMessage()};
  }
  createdTables_ = true;
  return *db_;
}

void App::checkCompanyUnit(std::string_view company, std::optional<std::string_view> unit) {
  const std::string c(company);
  if (db_->count("SELECT COUNT(*) FROM GRLAPCTB WHERE EMPRESA = ?", {text(c, 2)}) == 0)
    throw Failure{kExitBadInput, "unknown company '" + c + "': it has no ledger account settings (no GRLAPCTB row)"};
  if (!unit)
    return;
  const std::string u(*unit);
  const std::vector<Param> key = {text(c, 2), text(u, 8)};
  const bool known =
      db_->count("SELECT COUNT(*) FROM GRLACOFI WHERE ACOFI_EMPRESA = ? AND ACOFI_UNIDADE = ?", key) > 0 ||
      db_->count("SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_EMPRESA = ? AND AVITM_UNIDADE = ?", key) > 0 ||
      db_->count("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_EMPRESA = ? AND ANFCD_UNIDADE = ?", key) > 0;
  if (!known)
    throw Failure{kExitBadInput, "unknown unit '" + u + "' of company '" + c +
                                     "': it has no fiscal codes, item sales parameters or invoices"};
}

HostSession App::session(std::string_view company, std::string_view unit) {
  HostSession s;
  s.company.set(company);
  s.unit.set(unit);
  s.dbmsName.set(db_->dbmsName());
  s.environment.set(db_->env());
  s.connection.set(db_->conn());
  return s;
}

void App::requireModule(std::string_view modulePath) {
  if (frame::ModuleLoader::resolve(modulePath) == nullptr)
    throw Failure{kExitNoModule, "the module " + std::string(modulePath) +
                                     " cannot be loaded (set MODULE_ROOT or --module-root to the module root)"};
}

void App::requireModules(std::initializer_list<std::string_view> modulePaths) {
  for (const auto path : modulePaths)
    requireModule(path);
}

void App::line(const std::string &text) { lines_.push_back(text); }

void App::finish(int exitCode) {
  if (options_.json) {
    json_.set("exit", exitCode);
    std::printf("%s\n", json_.dump().c_str());
  } else if (!options_.quiet) {
    for (const auto &l : lines_)
      std::printf("%s\n", l.c_str());
  }
  std::fflush(stdout);
}

} // namespace ledger
