// SHA-256 through libcrypto, which uses the processor's SHA instructions
// where it has them (a study's text is several megabytes), loaded when a
// digest is first taken: the program does not load the library at start.
// Qt's digest serves where libcrypto cannot be loaded.  The library is
// opened by its run-time name from this library, whose run path names only
// Zirv's own folder: the loader looks there and where the system says,
// never in the folder the program was started from.
#include "core/hash.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <QCryptographicHash>

namespace hzn::hash {

namespace {

// libcrypto's one-shot digest; null where the library or its functions are missing.
struct Libcrypto {
    using Digest = int (*)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*);
    using Sha256 = const EVP_MD* (*)();
    Digest digest = nullptr;
    Sha256 sha256 = nullptr;
};

const Libcrypto& libcrypto() {
    static const Libcrypto lib = [] {
        Libcrypto l;
        void* handle = dlopen(HZN_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return l;
        auto digest = reinterpret_cast<Libcrypto::Digest>(dlsym(handle, "EVP_Digest"));
        auto sha256 = reinterpret_cast<Libcrypto::Sha256>(dlsym(handle, "EVP_sha256"));
        if (digest && sha256) {
            l.digest = digest;
            l.sha256 = sha256;
        }
        return l;   // the library stays loaded for the program's life
    }();
    return lib;
}

}  // namespace

QByteArray sha256(QByteArrayView bytes) {
    const Libcrypto& lib = libcrypto();
    if (lib.digest) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (lib.digest(bytes.data(), size_t(bytes.size()), md, &len, lib.sha256(), nullptr) == 1 && len == 32)
            return QByteArray(reinterpret_cast<const char*>(md), qsizetype(len));
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString sha256_hex(QByteArrayView bytes) { return QString::fromLatin1(sha256(bytes).toHex()); }

}  // namespace hzn::hash
