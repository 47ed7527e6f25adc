/*
 * Draws the window's icons and keeps its title, logo bar, sidebar and status line usable as sizes
 * change. The label and the bar do this through the size hints they give their layout. The
 * splitter holds the width the user wants apart from the width now shown, and works out the second
 * from the first at each layout. The toast stands outside any layout and follows its anchor
 * through an event filter.
 */
#include "app/WindowParts.h"

#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "app/ProgramIconPixels.h"

namespace kestrill {

QIcon ProgramIcon() {
  QIcon Icon;
  // The pixels stay where the program holds them: the image only points at them.
  for (int I = 0; I < kProgramIconPixelsCount; ++I) {
    // No row length is passed: at four bytes a pixel each row ends on the 32-bit boundary QImage
    // expects, so Size × Size values without padding are enough.
    const TIconPixels& P = kProgramIconPixels[I];
    Icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(P.Pixels), P.Size,
                                             P.Size, QImage::Format_ARGB32_Premultiplied)));
  }
  return Icon;
}

QIcon ButtonIcon(TButtonIcon AKind) {
  QIcon Icon;
  const QColor Line(0x6E, 0x6E, 0x73);
  for (int Size : {16, 32}) {
    QPixmap Pix(Size, Size);
    Pix.fill(Qt::transparent);
    QPainter P(&Pix);
    P.setRenderHint(QPainter::Antialiasing);
    P.scale(Size / 16.0, Size / 16.0);  // drawn on a 16-unit grid
    // The pen scales with the grid: 1.1 units are 1.1 pixels at size 16 and 2.2 at size 32.
    P.setPen(QPen(Line, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (AKind) {
      case TButtonIcon::Page:
        // A sheet with its corner folded.
        P.setBrush(Qt::white);
        P.drawPolygon(QPolygonF({{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}}));
        P.drawPolyline(QPolygonF({{9.5, 1.5}, {9.5, 4.5}, {12.5, 4.5}}));
        break;
      case TButtonIcon::Settings:
        // A list: a frame with its rows.
        P.setBrush(Qt::white);
        P.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 1.5, 1.5);
        for (double Y : {5.5, 8.0, 10.5}) P.drawLine(QPointF(4.5, Y), QPointF(11.5, Y));
        break;
      case TButtonIcon::Clear:
        // A cross in a grey disc, as line edits show it.
        P.setPen(Qt::NoPen);
        P.setBrush(QColor(0xAE, 0xAE, 0xB2));
        P.drawEllipse(QRectF(2, 2, 12, 12));
        P.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
        P.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        P.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        break;
      case TButtonIcon::Folder:
        P.setBrush(QColor(0x8C, 0xB8, 0xE8));
        P.setPen(QPen(QColor(0x3A, 0x6E, 0xA5), 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        P.drawPolygon(QPolygonF({{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}}));
        P.setBrush(QColor(0xB9, 0xD6, 0xF5));
        P.drawRect(QRectF(1.5, 7, 13, 6.5));
        break;
    }
    // Painting has to end before the pixmap is handed to the icon.
    P.end();
    Icon.addPixmap(Pix);
  }
  return Icon;
}

QSize TElidedLabel::sizeHint() const {
  const QFontMetrics M(font());
  const QMargins C = contentsMargins();
  // The 2 spare pixels keep the text from being shortened at the very width asked for here.
  const int Wanted = M.horizontalAdvance(text()) + C.left() + C.right() + 2;
  return {std::min(Wanted, maximumWidth()), QLabel::sizeHint().height()};
}

QSize TElidedLabel::minimumSizeHint() const {
  // Room for a new chat's date and time and the ellipsis: the title is never laid out 0 wide.
  const QFontMetrics M(font());
  const QMargins C = contentsMargins();
  const int Least = M.horizontalAdvance(QString::fromUtf8("00-00 00:00…")) + C.left() + C.right();
  // A short title can want less than this floor; taking the smaller value keeps the minimum from
  // exceeding the hint.
  return {std::min(Least, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

QString TElidedLabel::ShownText() const {
  return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// QLabel's own painting is not called, as it would draw the whole text() over the shortened one.
void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter P(this);
  style()->drawItemText(&P, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                        isEnabled(), ShownText(), foregroundRole());
}

void TLogoBar::SetWantedWidth(int AWidth) {
  if (AWidth == FWantedWidth) return;
  FWantedWidth = AWidth;
  // Makes the layout ask for sizeHint() again.
  updateGeometry();
}

QSize TLogoBar::sizeHint() const {
  return {std::max(FWantedWidth, minimumSizeHint().width()), QWidget::sizeHint().height()};
}

TSidebarSplitter::TSidebarSplitter(QWidget* AParent) : QSplitter(Qt::Horizontal, AParent) {
  // setSizes() does not emit this signal, so a width squeezed by Apply never replaces the one the
  // user chose.
  connect(this, &QSplitter::splitterMoved, this, [this](int APos) {
    FPanelWidth = APos;  // the user dragged the handle: that is the width wanted from now on
    ReportShownWidth();
  });
}

int TSidebarSplitter::PanelMinimum() const {
  // minimumWidth() is 0 unless set explicitly, so the minimum from the panel's own layout counts
  // too.
  QWidget* Panel = widget(0);
  return Panel ? std::max(Panel->minimumWidth(), Panel->minimumSizeHint().width()) : 0;
}

void TSidebarSplitter::SetPanelWidth(int AWidth) {
  // A panel saved at the width of the handle (hidden by dragging) would come back unusable.
  FPanelWidth = AWidth >= PanelMinimum() ? AWidth : kDefaultPanelWidth;
  Apply();
}

void TSidebarSplitter::Apply() {
  QWidget* Panel = widget(0);
  // isVisibleTo() also holds before the window is on screen, so the sizes can be set ahead of the
  // first show.
  if (Panel && Panel->isVisibleTo(this) && count() == 2) {
    const int Total = width() - handleWidth();
    // With a wanted width of 250 and a minimum of 180, a Total of 750 gives the panel 190 and the
    // chat 560; a Total of 700 stops the panel at 180 and leaves the chat 520.
    const int Room = std::max(PanelMinimum(), Total - kChatRoomWidth);
    // The outer max matters when the wanted width is itself below the minimum, such as 0 after the
    // handle was dragged shut.
    const int Shown = std::max(PanelMinimum(), std::min(FPanelWidth, Room));
    setSizes({Shown, std::max(0, Total - Shown)});
  }
  ReportShownWidth();
}

void TSidebarSplitter::resizeEvent(QResizeEvent* AEvent) {
  // QSplitter shares out the new width its own way first; Apply then starts again from the wanted
  // width, so a squeezed panel grows back with the window.
  QSplitter::resizeEvent(AEvent);
  Apply();
}

void TSidebarSplitter::ReportShownWidth() {
  QWidget* Panel = widget(0);
  const int Shown = Panel && Panel->isVisibleTo(this) ? sizes().value(0) : 0;
  // FShownWidth starts at -1, so the first report goes out even when the width is 0.
  if (Shown == FShownWidth) return;
  FShownWidth = Shown;
  emit PanelShownWidthChanged(Shown);
}

TStatusToast::TStatusToast(QWidget* AAnchor)
    : QLabel(AAnchor->parentWidget()), FAnchor(AAnchor), FTimer(new QTimer(this)) {
  // The style sheet below selects by this name.
  setObjectName("lbStatus");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setStyleSheet(
      "#lbStatus { background: rgba(40, 40, 45, 225); color: white; border-radius: 8px;"
      " padding: 7px 14px; font-size: 14px; }");
  // Keeps a "<" or "&" in the text from being read as markup.
  setTextFormat(Qt::PlainText);
  hide();
  FTimer->setSingleShot(true);
  connect(FTimer, &QTimer::timeout, this, &QWidget::hide);
  FAnchor->installEventFilter(this);
}

void TStatusToast::ShowFor(const QString& AText, int AMilliseconds) {
  FText = AText;
  setText(AText);
  Place();
  show();
  raise();
  // Starting a running timer restarts it, so a second message gets its full time.
  FTimer->start(AMilliseconds);
}

bool TStatusToast::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FAnchor && (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Move))
    Place();
  // The event is only watched, not consumed: the anchor still handles it.
  return QLabel::eventFilter(AWatched, AEvent);
}

void TStatusToast::Place() {
  // A long path is shortened in the middle, where it says least, to what the page's width allows.
  ensurePolished();  // the style sheet's font is the one measured
  const QRect A = FAnchor->geometry();
  // For a page 600 wide Room is 560, and the text may take 532 of it if the label has no margins
  // of its own.
  const int Room = std::max(80, A.width() - 40);
  const QMargins M = contentsMargins();
  // 28 is the style sheet's padding, 14 on each side.
  const int Padding = 28 + M.left() + M.right();
  const QString Shown =
      fontMetrics().elidedText(FText, Qt::ElideMiddle, std::max(40, Room - Padding));
  if (Shown != text()) setText(Shown);
  adjustSize();
  const int W = std::min(width(), Room);
  resize(W, height());
  // The anchor's geometry is in the coordinates of the parent they share, so it can be used here
  // unconverted.
  move(A.left() + (A.width() - W) / 2, A.bottom() - height() - 16);
}

}  // namespace kestrill
