// The texts of the markup page's buttons are drawn with glyphs the fonts
// have: no missing-glyph box.
#include "markup_fixture.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QToolButton>

namespace markup_test {
namespace {

// The characters of `text` that no font at hand can draw in `font`.
QStringList missing_glyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QStringList out;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 g : run.glyphIndexes())
            if (g == 0) out << run.rawFont().familyName();
    return out;
}

TEST_F(PageTest, KeepRibbonOpenButtonShowsAGlyphTheFontsHave) {
    QToolButton* pin = view->pin_btn();
    ASSERT_TRUE(pin);
    EXPECT_TRUE(pin->text().endsWith("Keep ribbon open")) << pin->text().toStdString();
    EXPECT_EQ(missing_glyphs(pin->text(), pin->font()), QStringList()) << pin->text().toStdString();
}

}  // namespace
}  // namespace markup_test
