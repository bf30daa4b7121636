// SHA-256 digests in lowercase hexadecimal, as the trail's chain and its
// records of posted invoices carry them (libcrypto computes them).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ledger {

class Digest {
public:
  Digest();
  ~Digest();
  Digest(const Digest &) = delete;
  Digest &operator=(const Digest &) = delete;

  void add(std::string_view bytes);
  // The digest of everything added, in hexadecimal; the digest starts again.
  std::string hex();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes`.
std::string sha256(std::string_view bytes);

// The digest that stands before a company's first trail record.
inline const std::string kChainStart(64, '0');

} // namespace ledger
