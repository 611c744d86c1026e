// An export killed part way leaves its temporary file beside the exported
// file; the next export to that file removes it, and nothing else.
#include "app_window/walk_fixture.h"
#include "support/processes.h"

namespace hzn::walk {
namespace {

using ExportLeftovers = Window;

TEST_F(ExportLeftovers, TheNextExportToTheFileRemovesWhatKilledExportsLeft) {
    ASSERT_NO_FATAL_FAILURE(hazop_rows());
    const pid_t ended = testkit::ended_process();
    const QString left = QStringLiteral("Plant.xlsx.%1-0123abcd.tmp").arg(ended);
    const QString other = QStringLiteral("Other.xlsx.%1-0123abcd.tmp").arg(ended);
    for (const QString& name : {left, other}) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK\x03\x04");
    }
    ASSERT_NO_FATAL_FAILURE(export_to("xlsx", path("Plant.xlsx")));
    EXPECT_EQ(QDir(dir.path()).entryList({"*.tmp"}, QDir::Files), QStringList{other});
}

}  // namespace
}  // namespace hzn::walk
