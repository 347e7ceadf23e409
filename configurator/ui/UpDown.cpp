#include "ui/UpDown.h"

#include "model/Numbers.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(6, 6));
    }
    connect(m_up, &QToolButton::clicked, this, [this] { step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDown::setBuddy(QLineEdit* buddy)
{
    if (m_buddy) m_buddy->removeEventFilter(this);
    m_buddy = buddy;
    if (m_buddy) m_buddy->installEventFilter(this);
}

void UpDown::setRange(int minimum, int maximum)
{
    m_min = std::min(minimum, maximum);
    m_max = std::max(minimum, maximum);
    m_pos = std::clamp(m_pos, m_min, m_max);
}

void UpDown::setPosition(int position)
{
    m_pos = std::clamp(position, m_min, m_max);
    QLineEdit* edit = buddy();
    if (edit && edit->text() != QString::number(m_pos)) edit->setText(QString::number(m_pos));
}

int UpDown::currentPosition() const
{
    QLineEdit* edit = buddy();
    if (edit && numbers::isNumber(edit->text())) return std::clamp(numbers::parseDecimal(edit->text()), m_min, m_max);
    return m_pos;
}

void UpDown::step(int delta)
{
    if (!isEnabled()) return;
    const int from = currentPosition();
    emit stepAnnounced(from, delta);
    long long to = static_cast<long long>(from) + delta;
    if (to > m_max) to = m_wrap ? m_min : m_max;
    if (to < m_min) to = m_wrap ? m_max : m_min;
    m_pos = static_cast<int>(to);
    QLineEdit* edit = buddy();
    if (edit && edit->text() != QString::number(m_pos)) edit->setText(QString::number(m_pos));
    emit stepDone();
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_buddy.data() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            step(key->key() == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}
