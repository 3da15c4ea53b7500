/*
 * Makes key pairs, signs packages and checks signatures, working on a digest of the whole package.
 * SignCommand loads one secret key and hands the files in turn to SignPackage; VerifyCommand loads
 * the public key and asks SignatureOf about them. Both sides find the signature through
 * SignatureFileOf, so they agree on its name. Errors travel up as text, in *error or
 * SignatureState::problem, and become a message and an exit code in the commands. Buffers here
 * that held secret key bytes are wiped with sodium_memzero after use.
 */
#include "tools/qxpkg/SigningCommands.h"

#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/CommandLine.h"

#include <cstdio>

namespace qxpkg {

namespace fs = std::filesystem;

namespace {

// The key pair's secret half, from `file`; nullopt with `error` when it is not one.
std::optional<signing::SecretKey> LoadSecretKey(const std::string& file, std::string* error) {
    auto bytes = ReadWholeFile(file, error);
    if (!bytes) {
        return std::nullopt;
    }
    std::string why;
    auto key = signing::ParseSecretKeyFile(*bytes, &why);
    // Wiped before the result is looked at, so a file that fails to parse leaves no key bytes in
    // this buffer either.
    sodium_memzero(bytes->data(), bytes->size());
    if (!key) {
        *error = file + ": " + why;
    }
    return key;
}

// The digest of the whole of `package`, read once in pieces.
std::optional<signing::Digest> DigestOf(const fs::path& package, std::string* error) {
    signing::PackageDigest digest;
    // Each piece is fed to the digest as it arrives, so a large package need not be held in memory
    // whole.
    if (!ReadFileInPieces(
            package, [&digest](std::span<const uint8_t> piece) { digest.Add(piece); }, error)) {
        return std::nullopt;
    }
    return digest.Finish();
}

} // namespace

fs::path SignatureFileOf(const fs::path& package) {
    // The ending is appended, not exchanged: b.dat gives b.dat.sig, so packages that differ only
    // in extension keep separate signatures.
    return fs::path(package.string() + ".sig");
}

std::optional<signing::PublicKey> LoadPublicKey(const std::string& file, std::string* error) {
    auto bytes = ReadWholeFile(file, error);
    if (!bytes) {
        return std::nullopt;
    }
    std::string why;
    auto key = signing::ParsePublicKeyFile(*bytes, &why);
    if (!key) {
        *error = file + ": " + why;
    }
    return key;
}

int KeygenCommand(const std::string& out) {
    const fs::path secret = out + ".key", pub = out + ".pub";
    std::error_code ec;
    for (const fs::path& p : {secret, pub}) {
        // symlink_status does not follow links, so even a link that leads nowhere counts as taken.
        // Both names are checked before a key is made; a lone .pub is enough to stop.
        if (fs::exists(fs::symlink_status(p, ec))) {
            return Fail(p.string() + " is there already: a key is never replaced (give another name)");
        }
    }
    std::optional<signing::KeyPair> pair = signing::MakeKeyPair();
    if (!pair) {
        return Fail("keygen: libsodium cannot start");
    }
    std::vector<uint8_t> secretFile = signing::SecretKeyFile(pair->secretKey);
    std::string error;
    const bool wrote = WriteFileAtomically(secret, secretFile, &error, {0600, false});
    // Both copies of the secret are wiped before the write is judged, so the failing return below
    // is covered too. The public half is still needed further down and stays.
    sodium_memzero(secretFile.data(), secretFile.size());
    sodium_memzero(pair->secretKey.data(), pair->secretKey.size());
    if (!wrote) {
        return Fail(error);
    }
    if (!WriteFileAtomically(pub, signing::PublicKeyFile(pair->publicKey), &error, {0666, false})) {
        // Half a pair is of no use, and a .key left behind would make the next keygen with this
        // name refuse to run.
        fs::remove(secret, ec);
        return Fail(error);
    }
    std::printf("key %s: secret key %s (keep it to yourself), public key %s\n",
                signing::KeyIdText(signing::KeyIdOf(pair->publicKey)).c_str(), secret.c_str(), pub.c_str());
    return kExitOk;
}

std::optional<signing::Signature> SignPackage(const fs::path& package, const signing::SecretKey& key,
                                              std::string* error) {
    std::optional<signing::Digest> digest = DigestOf(package, error);
    if (!digest) {
        return std::nullopt;
    }
    // The signature covers the digest and not the bytes themselves; SignatureOf must compute the
    // digest the same way, which is why both call DigestOf.
    const signing::Signature s = signing::SignDigest(*digest, key);
    if (!WriteFileAtomically(SignatureFileOf(package), signing::SignatureFile(s), error)) {
        return std::nullopt;
    }
    return s;
}

int SignCommand(const std::string& secretKeyFile, const std::vector<std::string>& files) {
    std::string error;
    std::optional<signing::SecretKey> key = LoadSecretKey(secretKeyFile, &error);
    if (!key) {
        return Fail(error);
    }
    // Files are signed in order and the first failure ends the run. Signatures written before it
    // stay in place.
    for (const std::string& file : files) {
        std::optional<signing::Signature> s = SignPackage(file, *key, &error);
        if (!s) {
            // This early return needs its own wipe, since the one after the loop is not reached.
            sodium_memzero(key->data(), key->size());
            return Fail(error);
        }
        std::printf("%s: signed by key %s\n", SignatureFileOf(file).c_str(),
                    signing::KeyIdText(s->keyId).c_str());
    }
    sodium_memzero(key->data(), key->size());
    return kExitOk;
}

SignatureState SignatureOf(const fs::path& package, const std::optional<signing::PublicKey>& key) {
    SignatureState state;
    const fs::path sigFile = SignatureFileOf(package);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(sigFile, ec))) {
        state.problem = "no signature (" + sigFile.string() + ")";
        // Without a key the question whether it holds was not asked and holds stays empty; with a
        // key, a missing signature is a plain no.
        if (key) {
            state.holds = false;
        }
        return state;
    }
    state.present = true;
    std::string error;
    auto bytes = ReadWholeFile(sigFile, &error);
    std::optional<signing::Signature> signature;
    if (!bytes) {
        state.problem = error;
    } else if (std::string why; !(signature = signing::ParseSignatureFile(*bytes, &why))) {
        state.problem = sigFile.string() + ": " + why;
    } else {
        state.keyId = signing::KeyIdText(signature->keyId);
    }
    if (!key) {
        return state;
    }
    // Set to false before the checks, so that every early return below reports a signature that
    // does not hold. Only VerifyDigest can turn it to true.
    state.holds = false;
    if (!signature) {
        return state;
    }
    // Comparing key ids first gives a clearer reason than a failed check would, and spares reading
    // the whole package.
    if (signature->keyId != signing::KeyIdOf(*key)) {
        state.problem = "signed by key " + state.keyId + ", not by the key given (" +
                        signing::KeyIdText(signing::KeyIdOf(*key)) + ")";
        return state;
    }
    std::optional<signing::Digest> digest = DigestOf(package, &error);
    if (!digest) {
        state.problem = error;
        return state;
    }
    state.holds = signing::VerifyDigest(*signature, *digest, *key);
    if (!*state.holds) {
        state.problem = "the signature does not hold for these bytes: the package is not the one key " +
                        state.keyId + " signed";
    }
    return state;
}

int VerifyCommand(const std::string& publicKeyFile, const std::vector<std::string>& files) {
    std::string error;
    std::optional<signing::PublicKey> key = LoadPublicKey(publicKeyFile, &error);
    if (!key) {
        return Fail(error);
    }
    // A signature that does not hold sets the exit code and the loop goes on, so one run names
    // every such file. A missing package ends the run at once, leaving later files unchecked.
    int exit = kExitOk;
    for (const std::string& file : files) {
        // The package itself must be there and readable: that is the command line's fault.
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            return Fail(file + ": no such file");
        }
        const SignatureState state = SignatureOf(file, key);
        // holds is an optional: an empty one does not equal true, so it would land in the failing
        // branch.
        if (state.holds == true) {
            std::printf("%s: the signature of key %s holds\n", file.c_str(), state.keyId.c_str());
        } else {
            std::fprintf(stderr, "qxpkg: %s: %s\n", file.c_str(), state.problem.c_str());
            exit = kExitDamaged;
        }
    }
    return exit;
}

} // namespace qxpkg
