// zirv-render-drawing: the PDF reader process of zirv.  It opens and draws
// PDF drawings on request (see hzn/drawing_render_pdf.h), so that a file on
// which the PDF library never returns costs the program a killed process and
// not a stuck window or export.  Not meant to be started by hand.
#include "hzn/drawing_render_pdf.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int main(int argc, char** argv) {
    struct stat st {};
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0 || ::fstat(0, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        std::fputs("zirv-render-drawing: the PDF reader of zirv; zirv starts it itself.\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    return hzn::drawing_render::pdf::serve(0, 1);
}
