/*
 * Parses minisign public keys and signature files and checks Ed25519 signatures over bytes held in
 * memory, using libgcrypt. Text is cut into lines, the base64 lines are decoded, and their exact
 * sizes are checked before anything is read at a fixed offset. A caller parses the key first and
 * passes it to verifySignature, which runs two checks with the same key: one over the data or its
 * digest, one over the first signature joined to the trusted comment. An empty result means
 * success, so a returned string is a refusal.
 */
#include "update/signature.hpp"

#include <gcrypt.h>

#include <vector>

#include "util/base64url.hpp"

namespace meterly::update {

namespace {

// The libgcrypt set-up, once per process, before the first use.
bool gcryptReady() {
  // A function-local static is initialised once even when several threads arrive together, and a
  // failed set-up is remembered too.
  static const bool ready = [] {
    // This call also initialises the library, so it has to come before the others; it returns null
    // when the loaded library is older than the headers.
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

// The lines of a text that ends with or without a final line feed; carriage returns before a line feed are
// dropped, as a file written on Windows has them.
std::vector<std::string_view> splitLines(std::string_view text) {
  // The views point into `text`, which must outlive them. A blank line in the middle counts as a
  // line, so it changes the counts the callers test.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Owns one S-expression and releases it on every return path. Copying is deleted because two
// owners would release the same handle twice.
class Sexp {
 public:
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(s_); }
  gcry_sexp_t* out() { return &s_; }
  gcry_sexp_t get() const { return s_; }

 private:
  gcry_sexp_t s_ = nullptr;
};

// Ed25519 over `message` (PureEdDSA: the message as it is).
bool ed25519Verify(const PublicKey& key, std::string_view message, const std::uint8_t* signature) {
  if (!gcryptReady()) return false;
  Sexp pub, sig, data;
  // Each %b takes an int length and then a pointer. The signature must have 64 readable bytes: R
  // in the first 32, S in the last 32.
  if (gcry_sexp_build(pub.out(), nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.key.size()), key.key.data()) ||
      gcry_sexp_build(sig.out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32, signature + 32) ||
      gcry_sexp_build(data.out(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data())) {
    return false;
  }
  return gcry_pk_verify(sig.get(), data.get(), pub.get()) == 0;
}

std::optional<std::string> blake2b512(std::string_view data) {
  if (!gcryptReady()) return std::nullopt;
  std::string digest(64, '\0');
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

constexpr std::size_t kMaxLegacyBytes = 60000;

}  // namespace

std::optional<PublicKey> parsePublicKey(std::string_view base64KeyFile) {
  const auto file = decodeBase64(base64KeyFile);
  if (!file) return std::nullopt;
  const auto lines = splitLines(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  const auto raw = decodeBase64(lines[1]);
  // 42 bytes are 2 of tag, 8 of key id and 32 of key, so the copies below exactly fill both
  // arrays.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.keyId.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

std::optional<std::string> verifySignature(std::string_view data, std::string_view signatureFile, const PublicKey& key,
                                           std::string* trustedComment) {
  const auto lines = splitLines(signatureFile);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return "A assinatura do pacote não está no formato esperado.";
  }
  const auto raw = decodeBase64(lines[1]);
  const auto global = decodeBase64(lines[3]);
  // 74 bytes are 2 of tag, 8 of key id and 64 of signature; the second signature is a bare 64
  // bytes.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return "A assinatura do pacote não está no formato esperado.";
  }
  const std::string_view algorithm(raw->data(), 2);
  if (algorithm != "ED" && algorithm != "Ed") return "A assinatura do pacote usa um algoritmo desconhecido.";
  // The id is no proof of anything; it gives a clearer reason than a failed verification would.
  if (!std::equal(key.keyId.begin(), key.keyId.end(), reinterpret_cast<const std::uint8_t*>(raw->data() + 2))) {
    return "O pacote foi assinado com outra chave.";
  }
  const auto* signature = reinterpret_cast<const std::uint8_t*>(raw->data() + 10);
  // libgcrypt takes the signed message as one S-expression value, which holds at most 64 KiB: the older
  // form that signs the file itself therefore only serves small files.
  if (algorithm == "Ed" && data.size() > kMaxLegacyBytes) {
    return "A assinatura do pacote está no formato antigo, que não vale para um arquivo deste tamanho.";
  }
  // Declared outside the branch because the view passed to ed25519Verify points into it.
  std::optional<std::string> digest;
  if (algorithm == "ED") {
    digest = blake2b512(data);
    if (!digest) return "Não foi possível verificar a assinatura do pacote.";
  }
  if (!ed25519Verify(key, digest ? std::string_view(*digest) : data, signature)) {
    return "A assinatura do pacote não confere.";
  }
  // The trusted comment is signed together with the package's signature.
  std::string signedComment(raw->data() + 10, 64);
  signedComment += lines[2].substr(kTrusted.size());
  if (!ed25519Verify(key, signedComment, reinterpret_cast<const std::uint8_t*>(global->data()))) {
    return "O comentário confiável da assinatura foi alterado.";
  }
  // Written after both signatures have verified, so a refusal leaves the caller's string
  // untouched.
  if (trustedComment) *trustedComment = std::string(lines[2].substr(kTrusted.size()));
  return std::nullopt;
}

}  // namespace meterly::update
