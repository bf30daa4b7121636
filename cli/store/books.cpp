#include "store/books.hpp"

#include "store/digest.hpp"
#include "store/rows.hpp"

#include <memory>

namespace ledger::books {

const char *const kEntryColumns =
    "LANCAMENTO, CODIGOEMP, UNIDADE, TIPO_DOCTO, NUM_DOCTO, COD_LOTE, CONTA_CONTABIL, CT_CONTRA_PARTIDA, DEB_CRED, "
    "ORIGEM, COD_CONSTANTE, APLICACAO, COD_CONTROLE, CAST(ROUND(VALOR * 100) AS BIGINT), DATA_LANCTO, DATA_EMISSAO, "
    "COMPLEMENTO, NUM_CONSTANTE, HISTORICO, SEQUENCIA, TIPO_EMPR, CLIENTE, TIPO_NOTA, NUM_NOTA, LINHA_NOTA";

std::map<InvoiceKey, std::string> invoiceDigests(Connection &db, std::string_view company, std::string_view unit,
                                                 const std::function<bool(const InvoiceKey &)> &keep, long long *others,
                                                 std::string_view emittedAfter, std::string_view emittedUpTo) {
  std::string where = "CODIGOEMP = ?";
  std::vector<Param> params = {text(company, 2)};
  if (!unit.empty()) {
    where += " AND UNIDADE = ?";
    params.push_back(text(unit, 8));
  }
  if (!emittedUpTo.empty()) {
    where += " AND DATA_EMISSAO > ? AND DATA_EMISSAO <= ?";
    params.push_back(text(emittedAfter, 8));
    params.push_back(text(emittedUpTo, 8));
  }
  // The unit and number lead, the entry number (the key) before them.
  Rows rows(db, std::string("SELECT ") + kEntryColumns + " FROM CTBALCON", where, params, "LANCAMENTO");
  std::map<InvoiceKey, std::unique_ptr<Digest>> open;
  Row row;
  while (rows.next(row)) {
    const std::string number = trimmed(row[23].value_or(""));
    if (trimmed(row[22].value_or("")) != "S" || number.empty()) {
      if (others != nullptr)
        ++*others;
      continue;
    }
    InvoiceKey key{trimmed(row[2].value_or("")), number};
    auto at = open.find(key);
    if (at == open.end()) {
      if (!keep(key))
        continue;
      at = open.emplace(key, std::make_unique<Digest>()).first;
    }
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i)
      line += (i ? "|" : "") + trimmed(row[i].value_or(""));
    at->second->add(line + "\n");
  }
  std::map<InvoiceKey, std::string> digests;
  for (auto &[key, digest] : open)
    digests.emplace(key, digest->hex());
  return digests;
}

Json postedInvoices(const std::map<InvoiceKey, std::string> &digests) {
  Json out = Json::object();
  for (const auto &[key, digest] : digests)
    out[key.second] = digest;
  return out;
}

void Coverage::add(const std::string &number, const std::string &unit, const std::string &command,
                   const Json &changes) {
  if (!changes.is_object() || !changes.contains("invoices"))
    return;
  const Json &invoices = changes["invoices"];
  if (command == "post" && invoices.is_object())
    for (const auto &[invoice, digest] : invoices.items())
      posted[{unit, trimmed(invoice)}] = {digest.is_string() ? digest.get<std::string>() : "", number};
  else if (command == "unpost" && invoices.is_array())
    for (const auto &undone : invoices)
      if (undone.is_object() && undone.contains("invoice") && undone["invoice"].is_string())
        posted.erase({unit, trimmed(undone["invoice"].get<std::string>())});
}

} // namespace ledger::books
