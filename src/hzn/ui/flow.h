#pragma once
// A layout that places its items left to right and wraps them onto further
// lines when the width runs out.
#include <QLayout>
#include <QList>
#include <QStyle>

namespace hzn::ui::flow {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int margin = -1, int h_spacing = -1, int v_spacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    // A fixed gap of px pixels before the next item.
    void addSpacing(int px);
    // A stretch has no room to fill in a wrapping row: it is accepted and
    // takes no space.
    void addStretch(int stretch = 0);

    int horizontalSpacing() const;
    int verticalSpacing() const;
    void setHorizontalSpacing(int px) { h_space_ = px; invalidate(); }
    void setVerticalSpacing(int px) { v_space_ = px; invalidate(); }

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QLayoutItem* takeAt(int index) override;

private:
    int do_layout(const QRect& rect, bool test_only) const;
    int smart_spacing(QStyle::PixelMetric pm) const;

    QList<QLayoutItem*> items_;
    int h_space_;
    int v_space_;
};

}  // namespace hzn::ui::flow
