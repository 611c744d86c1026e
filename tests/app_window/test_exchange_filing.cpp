// The Power Automate exchange in the assembled window: what a save could
// not file is said, never swallowed.
#include "app_window/walk_fixture.h"

#include <QStatusBar>

namespace hzn::walk {
namespace {

using ExchangeFiling = Window;

// A reply a Sync applied waits in the inbox for the save; when the save
// cannot move it, the status line says so after the save's own line, and
// that line stays.
// The faults it catches: the reply stays in the inbox and nothing tells the
// user; a later line replaces what the save told of its marked-up P&IDs.
TEST_F(ExchangeFiling, AReplyTheSaveCannotFileIsSaidOnTheStatusLine) {
    QString folder;
    ASSERT_NO_FATAL_FAILURE(accepted_by_sync(folder));
    ASSERT_TRUE(QDir(folder + "/inbox/processed").removeRecursively());
    ASSERT_NO_FATAL_FAILURE(save_to(path("walk.zirv")));
    settle();
    EXPECT_EQ(w->statusBar()->currentMessage(),
              "Saved " + QDir::toNativeSeparators(path("walk.zirv")) +
                  "; Power Automate replies not filed: reply.json: not moved to inbox/processed "
                  "(inbox/processed is missing or not a folder)");
    EXPECT_EQ(files_in(folder + "/inbox"), QStringList{"reply.json"});
}

}  // namespace
}  // namespace hzn::walk
