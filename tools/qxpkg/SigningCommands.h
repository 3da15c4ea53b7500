// The package tool's signing commands: a key pair, detached signatures beside packages, and their
// check. The formats are in signing/PackageSignature.h.
#pragma once

#include "signing/PackageSignature.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxpkg {

// Writes OUT.key (the secret key, mode 0600) and OUT.pub; neither replaces a file that is there.
int KeygenCommand(const std::string& out);
// Writes FILE.sig beside each FILE, signed with the secret key in `secretKeyFile`.
int SignCommand(const std::string& secretKeyFile, const std::vector<std::string>& files);
// Checks FILE.sig against each FILE and the public key in `publicKeyFile`: 0 when every one holds.
int VerifyCommand(const std::string& publicKeyFile, const std::vector<std::string>& files);

// The signature file of a package: FILE.sig beside it.
std::filesystem::path SignatureFileOf(const std::filesystem::path& package);

// Writes FILE.sig beside `package`, signed with `key`; the signature, or nullopt with `error` (the
// path and why) when the package cannot be read or the signature written.
std::optional<signing::Signature> SignPackage(const std::filesystem::path& package,
                                              const signing::SecretKey& key, std::string* error);

// What inspect says of a package's signature: whether FILE.sig is there and by which key, and,
// given a public key file, whether it holds.
struct SignatureState {
    bool present = false;
    std::string keyId;         // of the signer, when the file reads as a signature
    std::optional<bool> holds; // with a key given
    std::string problem;       // why it does not read or hold
};
SignatureState SignatureOf(const std::filesystem::path& package,
                           const std::optional<signing::PublicKey>& key);

// The public key in `file`; nullopt with `error` (the path and why) when it is not one.
std::optional<signing::PublicKey> LoadPublicKey(const std::string& file, std::string* error);

} // namespace qxpkg
