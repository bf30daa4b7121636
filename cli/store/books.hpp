// What the trail says of the sales ledger: the digest of a posted invoice's
// entries, as a post records it and verify checks it, and which record
// covers each posted invoice of a company.
#pragma once

#include "app.hpp"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace ledger::books {

// An invoice of a unit: (unit, invoice number), both as stored, trimmed.
using InvoiceKey = std::pair<std::string, std::string>;

// An invoice's digest (SHA-256, hexadecimal) covers each of its entries
// (CTBALCON rows of TIPO_NOTA 'S' and its number) in the order of their entry
// number, each as its line ended by a line feed. Entries of other origins (no
// sales invoice number) belong to no invoice.
//
// An entry's line, as an SQL expression of the engine: LANCAMENTO,
// CODIGOEMP, UNIDADE, TIPO_DOCTO, NUM_DOCTO, COD_LOTE, CONTA_CONTABIL,
// CT_CONTRA_PARTIDA, DEB_CRED, ORIGEM, COD_CONSTANTE, APLICACAO,
// COD_CONTROLE, the amount in cents, DATA_LANCTO, DATA_EMISSAO, COMPLEMENTO,
// NUM_CONSTANTE, HISTORICO, SEQUENCIA, TIPO_EMPR, CLIENTE, TIPO_NOTA,
// NUM_NOTA, LINHA_NOTA, each without trailing spaces (NULL as nothing),
// separated by "|".
std::string entryLine(schema::Engine engine);

// The digests of the named sales invoices of a unit (numbers trimmed); an
// invoice without entries has none.
std::map<InvoiceKey, std::string> digestsOf(Connection &db, std::string_view company, std::string_view unit,
                                            const std::set<std::string> &numbers);

// The last entry's number in the ledger (0 when it has none): what a run
// writes comes after it.
long long lastEntry(Connection &db);

// The digests of the invoices a posting run of a unit posted, as
// postedInvoices gives them: `posted` names each invoice (number, trimmed)
// with the number of its entries, and the run wrote them after entry
// `after`. Those entries are read in one pass, in the order they were
// written, one invoice's digest held at a time; an invoice whose entries are
// not all there in one stretch (some written before the run, or amid another
// invoice's) is read again on its own.
Json runInvoices(Connection &db, std::string_view company, std::string_view unit, long long after,
                 const std::map<std::string, long long> &posted);

// The same digests, read beside the program's other work by a reader on a
// connection of its own (`connect` opens it). Following the run, it reads
// what the run has committed every quarter of a second from its start until
// stop(), so that little is left to read once the run is over. Reading once
// the run ends, it starts at stop() and reads the whole run while the caller
// reads what else the run did. Without `connect` or the connection it opens,
// or when one of its reads fails, the run is read after it, as runInvoices
// does.
// Opens a connection of its own to the database.
using Connector = std::function<std::unique_ptr<Connection>()>;

class FollowedRun {
public:
  enum class Reading { WhileItRuns, OnceItEnds };
  FollowedRun(const Connector &connect, std::string_view company, std::string_view unit, long long after,
              Reading when = Reading::WhileItRuns);
  ~FollowedRun();
  FollowedRun(const FollowedRun &) = delete;
  FollowedRun &operator=(const FollowedRun &) = delete;

  // The run is over: a reader that follows it stops; one that reads once
  // the run ends starts.
  void stop();
  // What runInvoices gives for `posted`: the reader reads what is left of
  // the run, and the invoices to read again on their own are read on `db`.
  Json invoices(Connection &db, const std::map<std::string, long long> &posted);

private:
  struct Reader;
  std::string company_, unit_;
  long long after_;
  Reading when_;
  bool stopped_ = false;
  std::unique_ptr<Reader> reader_;
};

// Every sales invoice with entries of a company (of one unit when `unit` is
// not empty), in the order of unit and number, with its digest: the entries
// read in one pass, in the order they were written, a digest held per
// invoice. Returns the number of entries of other origins.
long long eachInvoice(Connection &db, std::string_view company, std::string_view unit,
                      const std::function<void(const InvoiceKey &, const std::string &digest)> &each);

// The changes a post records of the invoices it posted (numbers): their
// digests keyed by invoice number ("" for an invoice without entries).
Json postedInvoices(Connection &db, std::string_view company, std::string_view unit,
                    const std::set<std::string> &numbers);

// Which record covers each posted invoice, as the trail's records tell it in
// their order: a post's (or a recovered run's) names the invoices it posted
// with their digests, an unpost's the invoices it undid.
struct Coverage {
  // Per invoice: the digest its post recorded and that record's number.
  std::map<InvoiceKey, std::pair<std::string, std::string>> posted;
  // Takes in one record (its number, unit, command and changes).
  void add(const std::string &number, const std::string &unit, const std::string &command, const Json &changes);
};

} // namespace ledger::books
