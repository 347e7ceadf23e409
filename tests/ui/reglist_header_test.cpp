// The register list's header keeps its size between layouts, and works it out again when
// what it is made of changes: a heading, a shown section, the font.
#include "RegisterListFixture.h"

#include <QHeaderView>
#include <QTreeWidgetItem>

namespace {

class RegisterListHeaderTest : public RegisterListFixture {};

TEST_F(RegisterListHeaderTest, ItsSizeFollowsTheHeadingsTheShownSectionsAndTheFont)
{
    QHeaderView* header = tree()->header();
    const QSize first = header->sizeHint();
    ASSERT_GT(first.height(), 0);
    EXPECT_EQ(header->sizeHint(), first);

    // A heading of two lines makes the header higher; back to one line, as high as before.
    const QString heading = tree()->headerItem()->text(4);
    tree()->headerItem()->setText(4, heading + QStringLiteral("\n") + heading);
    const QSize twoLines = header->sizeHint();
    EXPECT_GT(twoLines.height(), first.height());
    // Hidden, that heading no longer counts.
    header->setSectionHidden(4, true);
    EXPECT_EQ(header->sizeHint().height(), first.height());
    header->setSectionHidden(4, false);
    EXPECT_EQ(header->sizeHint(), twoLines);
    tree()->headerItem()->setText(4, heading);
    EXPECT_EQ(header->sizeHint(), first);

    // A larger font, a higher header: as Qt's own sizing gives it.
    QFont larger = header->font();
    larger.setPointSize(larger.pointSize() * 2);
    header->setFont(larger);
    EXPECT_GT(header->sizeHint().height(), first.height());
    EXPECT_EQ(header->sizeHint().height(), header->QHeaderView::sizeHint().height());
}

} // namespace
