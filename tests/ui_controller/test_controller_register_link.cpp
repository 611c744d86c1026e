// A program linked with the study controller alone (no other library of
// ours on its link line, linked "as needed") still brings the safeguard
// register of every study it opens up to date.  The test therefore calls
// nothing but the controller: the study file is plain text.
#include "hzn/ui/controller.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ControllerRegisterLink, OpeningAStudySyncsItsSafeguardRegister) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("plant.zirv");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"format": "zirv-study", "format_version": 1, "study": {"info": {"title": "Register link"},
            "nodes": [{"number": "1", "items": [{"causes": [{"text": "Pump trips", "consequences": [
            {"text": "Overpressure", "safeguards": [{"tag": "PSV-101", "text": "Relief to flare"}]}]}]}]}]}})");
    }

    hzn::ui::controller::StudyController ctl;
    ctl.open(path);
    ASSERT_EQ(ctl.study()->safeguards.size(), 1u);
    EXPECT_EQ(ctl.study()->safeguards[0]->ref, QStringLiteral("SG-001"));
}
