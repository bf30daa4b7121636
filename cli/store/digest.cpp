/*
 * Computes SHA-256 through libcrypto's EVP interface: State owns the context and starts it, add
 * feeds bytes, and hex finishes the digest, writes two lowercase characters per byte, then starts
 * the context again so the same object can take a new digest.
 */
#include "store/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace ledger {

struct Digest::State {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
  void start() {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("cannot start a SHA-256 digest");
  }
};

Digest::Digest() : state_(std::make_unique<State>()) { state_->start(); }
Digest::~Digest() = default;

void Digest::add(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("cannot compute a SHA-256 digest");
}

std::string Digest::hex() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->context, value, &size) != 1)
    throw std::runtime_error("cannot compute a SHA-256 digest");
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half of the byte first: 0xa5 gives "a5".
    out += kHex[value[i] >> 4];
    out += kHex[value[i] & 15];
  }
  // Starting again lets a new digest's bytes be added after hex().
  state_->start();
  return out;
}

std::string sha256(std::string_view bytes) {
  Digest d;
  d.add(bytes);
  return d.hex();
}

} // namespace ledger
