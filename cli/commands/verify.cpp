// ledger verify: reads a company's audit trail and its sales ledger once
// each and reports whatever does not agree: a record changed, a link of the
// chain broken or missing, an entry of a posted invoice changed, added or
// removed since the record that posted it, a posted invoice that no record
// covers. The program's own commands never make such a finding: each one is
// a change made outside it.
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/books.hpp"
#include "store/digest.hpp"
#include "store/rows.hpp"
#include "store/trail.hpp"

#include <map>

namespace ledger {

namespace {

struct Finding {
  std::string record, unit, invoice, what;
};

// The trail's pass: each record of the company checked against its link, and
// the record that last posted (or undid) each invoice.
struct Coverage {
  long long records = 0, beforeChain = 0;
  books::Coverage books;
};

Coverage readTrail(Connection &db, const VerifyOptions &o, std::vector<Finding> &findings) {
  Coverage c;
  Rows rows(db,
            "SELECT t.ATRIL_SEQ, t.ATRIL_MOMENTO, t.ATRIL_USUARIO_BD, t.ATRIL_USUARIO_SO, t.ATRIL_EMPRESA, "
            "t.ATRIL_UNIDADE, t.ATRIL_COMANDO, t.ATRIL_ARGUMENTOS, t.ATRIL_ALTERACOES, e.ELOS_ANTERIOR, e.ELOS_HASH "
            "FROM GRLATRIL t LEFT JOIN GRLAELOS e ON e.ELOS_SEQ = t.ATRIL_SEQ",
            "t.ATRIL_EMPRESA = ?", {text(o.company, 2)}, "t.ATRIL_SEQ");
  std::string expected; // the hash the next record's link must name; empty before the chain begins
  Row row;
  while (rows.next(row)) {
    ++c.records;
    const std::string number = row[0].value_or("");
    const trail::RecordFields fields = {row[1].value_or(""), row[2].value_or(""), row[3].value_or(""),
                                        row[4].value_or(""), row[5].value_or(""), row[6].value_or(""),
                                        row[7].value_or(""), row[8].value_or("")};
    const std::string unit = trimmed(fields[4]);
    if (!row[10]) {
      if (expected.empty()) {
        ++c.beforeChain; // made before the trail had links
        continue;
      }
      findings.push_back({number, unit, "", "missing link: the record has no link to the record before it"});
      expected = trail::recordHash(expected, number, fields);
    } else {
      const std::string previous = trimmed(*row[9]), hash = trimmed(*row[10]);
      if (previous != (expected.empty() ? kChainStart : expected))
        findings.push_back(
            {number, unit, "", "broken link: the record before it in the trail is not the one it was linked to"});
      if (trail::recordHash(previous, number, fields) != hash)
        findings.push_back({number, unit, "", "trail record changed: it no longer has the hash it was made with"});
      expected = hash;
    }
    if (!o.unit.empty() && unit != o.unit)
      continue;
    c.books.add(number, unit, trimmed(fields[5]), trail::changesFrom(fields[7]));
  }
  return c;
}

} // namespace

Result runVerify(App &app, const VerifyOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8, false);
  Connection &db = o.unit.empty() ? app.openFor(o.company, std::nullopt) : app.openFor(o.company, o.unit);

  std::vector<Finding> findings;
  const Coverage coverage = readTrail(db, o, findings);

  // The posted invoices, then the sales ledger's pass: each invoice's
  // entries against the record that posted it.
  std::string where = "ANFCD_EMPRESA = ? AND ANFCD_TIPO_NOTA = 'S' AND ANFCD_FLAG_CTB = 'S'";
  std::vector<Param> params = {text(o.company, 2)};
  if (!o.unit.empty()) {
    where += " AND ANFCD_UNIDADE = ?";
    params.push_back(text(o.unit, 8));
  }
  std::set<books::InvoiceKey> posted;
  for (const auto &row : db.query("SELECT ANFCD_UNIDADE, ANFCD_NUM_NOTA FROM VNDANFCD WHERE " + where, params))
    posted.insert({trimmed(row[0].value_or("")), trimmed(row[1].value_or(""))});
  const auto &covering = coverage.books.posted;
  auto record = [&](const books::InvoiceKey &key) {
    const auto covered = covering.find(key);
    return covered == covering.end() ? std::string() : covered->second.second;
  };
  std::set<books::InvoiceKey> withEntries;
  const long long others =
      books::eachInvoice(db, o.company, o.unit, [&](const books::InvoiceKey &key, const std::string &digest) {
        withEntries.insert(key);
        if (!posted.count(key)) {
          findings.push_back({record(key), key.first, key.second, "entries of an invoice that is not posted"});
          return;
        }
        const auto covered = covering.find(key);
        if (covered != covering.end() && covered->second.first != digest)
          findings.push_back({covered->second.second, key.first, key.second,
                              "entries of a posted invoice changed, added or removed outside the program"});
      });
  for (const auto &key : posted) {
    const auto covered = covering.find(key);
    if (covered == covering.end())
      findings.push_back({"", key.first, key.second, "posted invoice that no trail record covers"});
    else if (!withEntries.count(key) && !covered->second.first.empty())
      findings.push_back({covered->second.second, key.first, key.second,
                          "entries of a posted invoice removed outside the program: it has none"});
  }
  // Posted by the trail, but not in the books (its flag put back outside
  // the program).
  for (const auto &[key, covered] : covering)
    if (!posted.count(key) && !withEntries.count(key))
      findings.push_back({covered.second, key.first, key.second,
                          "invoice the trail records as posted is not posted, and its entries are gone"});
  const auto postedInvoices = static_cast<long long>(posted.size());

  Result r;
  r.field("company", "", value(o.company)).field("unit", "", o.unit.empty() ? Value{Json(nullptr), ""} : value(o.unit));
  Table t{"findings",
          "",
          {{"record", "record", 6, true}, {"unit", "unit", 8}, {"invoice", "invoice", 10}, {"finding", "finding"}},
          {}};
  for (const auto &f : findings)
    t.rows.push_back({f.record.empty() ? Value{Json(nullptr), "-"} : value(std::stoll(f.record)),
                      f.unit.empty() ? Value{Json(nullptr), "-"} : value(f.unit),
                      f.invoice.empty() ? Value{Json(nullptr), "-"} : value(f.invoice), value(f.what)});
  if (!t.rows.empty())
    t.title = "Findings (" + std::to_string(t.rows.size()) + "):";
  r.field("records", "trail records read", value(coverage.records));
  r.field("recordsBeforeChain", "records older than the chain", value(coverage.beforeChain));
  r.field("postedInvoices", "posted invoices", value(postedInvoices));
  r.field("otherEntries", "entries of other origins (left out)", value(others));
  r.table(std::move(t));
  r.field("verified", "", value(findings.empty()));
  if (findings.empty()) {
    r.line("The books agree with the trail: every posted invoice is covered and unchanged, and the chain is whole.");
    return r;
  }
  return r.fail(kExitNotDone, std::to_string(findings.size()) +
                                  " finding(s): the books or the trail were changed outside the program (listed "
                                  "in the report)");
}

void addVerifyCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<VerifyOptions>();
  auto *command = cli.add_subcommand("verify", "check the books against the audit trail: the trail's chain, and "
                                               "every posted invoice's entries against the record that posted them");
  command->add_option("-c,--company", o->company, "company code (2 characters)")->required();
  command->add_option("-u,--unit", o->unit, "the invoices of one unit (the company's whole chain is checked)");
  command->callback([o, &chosen] { chosen = [o](App &app) { return runVerify(app, *o); }; });
}

} // namespace ledger
