// A library planted in the folder a user starts Zirv from, under the name of
// one Zirv loads: loaded, its constructor writes the file named by
// ZIRV_PLANTED_MARKER.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void planted_library_loaded() {
    const char* marker = std::getenv("ZIRV_PLANTED_MARKER");
    if (!marker || !*marker) marker = "planted-library-ran";
    if (std::FILE* f = std::fopen(marker, "w")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}
