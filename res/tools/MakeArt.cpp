// Draws the program's artwork: the application icon in every size the desktops use
// (PNG, plus a scalable SVG of the same shapes) and the start-up banner (650 x 230,
// 24-bit BMP). The results are kept in the source tree; run this only to redraw them:
//   build/res/trelvix_make_art res
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The icon is a list of simple shapes on a 256 x 256 canvas, so that the PNG
// renderer and the SVG writer draw exactly the same picture.
struct Shape {
    // Kind decides which fields are read: Tile uses rect and radius with the tile gradient and
    // ignores color; RoundRect uses rect, radius and color; Circle has its centre in rect.topLeft
    // and its radius in rect.width; Line strokes p1 to p2; Curve strokes p1 to p2 through control
    // point c, with radius as the pen width for both.
    enum Kind { Tile, RoundRect, Circle, Line, Curve } kind;
    QRectF rect; // Tile, RoundRect; Circle: centre in topLeft, radius in width
    QPointF p1, c, p2; // Line: p1-p2; Curve: p1, control c, p2
    double radius; // corner radius, or line width
    QColor color;
    bool roundCap;
};

const QColor kTileTop(0x3a, 0x9f, 0xc4);
const QColor kTileBottom(0x17, 0x4f, 0x6b);
const QColor kInk(0xf4, 0xf7, 0xf9);
const QColor kAccent(0xff, 0xb6, 0x40);

std::vector<Shape> IconShapes()
{
    // Tube axis: from the top of the body tube down to the objective.
    const QPointF top(122, 44), bottom(92, 134);
    // Unit vector from top to bottom: the difference is (-30, 90) and its length is sqrt(9000),
    // about 94.87, so axis is about (-0.316, 0.949), and along() steps a given distance along the
    // tube.
    const QPointF axis = (bottom - top) / std::hypot(bottom.x() - top.x(), bottom.y() - top.y());
    auto along = [&](QPointF from, double t) { return from + axis * t; };
    // Shapes are painted in list order, so the tile must come first as the background and the
    // accent specimen last, over the stage. For example, along(top, -18) is about (127.69, 26.92),
    // which puts the eyepiece 18 units above the tube's top.
    return {
        { Shape::Tile, QRectF(12, 12, 232, 232), {}, {}, {}, 44, {}, false },
        // foot
        { Shape::RoundRect, QRectF(54, 194, 136, 24), {}, {}, {}, 10, kInk, false },
        // arm, from the foot up to the tube
        { Shape::Curve, {}, QPointF(164, 200), QPointF(204, 134), QPointF(134, 92), 24, kInk, true },
        // body tube and eyepiece
        { Shape::Line, {}, top, {}, bottom, 30, kInk, false },
        { Shape::Line, {}, along(top, -18), {}, along(top, 4), 42, kInk, false },
        // objective
        { Shape::Line, {}, bottom, {}, along(bottom, 20), 18, kInk, false },
        // focus knob where the arm holds the tube
        { Shape::Circle, QRectF(134, 92, 19, 0), {}, {}, {}, 0, kInk, false },
        // stage with a specimen under the objective
        { Shape::RoundRect, QRectF(42, 164, 140, 14), {}, {}, {}, 6, kInk, false },
        { Shape::RoundRect, QRectF(64, 158, 44, 6), {}, {}, {}, 3, kAccent, false },
    };
}

// The gradient runs from y 12 to y 244, the tile's top and bottom edges in canvas units; it is
// drawn after the painter is scaled, so it scales with the icon, and the SVG writes the same
// coordinates.
QLinearGradient TileGradient()
{
    QLinearGradient g(0, 12, 0, 244);
    g.setColorAt(0, kTileTop);
    g.setColorAt(1, kTileBottom);
    return g;
}

void PaintIcon(QPainter& p, double size)
{
    p.save();
    // Maps the 256-unit canvas onto size pixels: at size 16 the factor is 0.0625, so the tile's
    // 44-unit corner radius becomes 2.75 px. save and restore leave the caller's transform intact,
    // which RenderBanner needs because it translates before calling.
    p.scale(size / 256.0, size / 256.0);
    for (const Shape& s : IconShapes()) {
        switch (s.kind) {
        case Shape::Tile:
            p.setPen(Qt::NoPen);
            p.setBrush(TileGradient());
            p.drawRoundedRect(s.rect, s.radius, s.radius);
            break;
        case Shape::RoundRect:
            p.setPen(Qt::NoPen);
            p.setBrush(s.color);
            p.drawRoundedRect(s.rect, s.radius, s.radius);
            break;
        case Shape::Circle:
            p.setPen(Qt::NoPen);
            p.setBrush(s.color);
            // Equal radii taken from rect.width make a circle; the knob's centre (134, 92) is the
            // arm curve's end point, so the knob covers the joint.
            p.drawEllipse(s.rect.topLeft(), s.rect.width(), s.rect.width());
            break;
        case Shape::Line:
        case Shape::Curve: {
            QPainterPath path(s.p1);
            if (s.kind == Shape::Line)
                path.lineTo(s.p2);
            else
                path.quadTo(s.c, s.p2);
            // The stroke width comes from radius. Flat caps stop the tube strokes exactly at their
            // end points, and only the arm gets round caps.
            p.setPen(QPen(s.color, s.radius, Qt::SolidLine, s.roundCap ? Qt::RoundCap : Qt::FlatCap));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            break;
        }
        }
    }
    p.restore();
}

QImage RenderIcon(int size)
{
    // A premultiplied ARGB image filled with transparency keeps everything outside the rounded
    // tile see-through in the saved PNG.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    PaintIcon(p, size);
    return img;
}

QString Svg()
{
    QString out;
    QTextStream s(&out);
    // Two fixed decimals turn the computed axis points into stable text, for example 127.69 26.92
    // for the eyepiece's start.
    auto n = [](double v) { return QString::number(v, 'f', 2); };
    // The gradient is given in user-space coordinates equal to TileGradient's, so the SVG matches
    // the PNG renderings.
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
      << "  <defs>\n    <linearGradient id=\"tile\" x1=\"0\" y1=\"12\" x2=\"0\" y2=\"244\" "
         "gradientUnits=\"userSpaceOnUse\">\n"
      << "      <stop offset=\"0\" stop-color=\"" << kTileTop.name() << "\"/>\n"
      << "      <stop offset=\"1\" stop-color=\"" << kTileBottom.name() << "\"/>\n"
      << "    </linearGradient>\n  </defs>\n";
    for (const Shape& sh : IconShapes()) {
        switch (sh.kind) {
        case Shape::Tile:
        case Shape::RoundRect:
            // Tile and RoundRect share the same rect markup and differ only in fill; only rx is
            // written, so SVG uses the same value for ry, like the equal radii in PaintIcon.
            s << "  <rect x=\"" << n(sh.rect.x()) << "\" y=\"" << n(sh.rect.y()) << "\" width=\""
              << n(sh.rect.width()) << "\" height=\"" << n(sh.rect.height()) << "\" rx=\"" << n(sh.radius)
              << "\" fill=\"" << (sh.kind == Shape::Tile ? QStringLiteral("url(#tile)") : sh.color.name())
              << "\"/>\n";
            break;
        case Shape::Circle:
            s << "  <circle cx=\"" << n(sh.rect.x()) << "\" cy=\"" << n(sh.rect.y()) << "\" r=\""
              << n(sh.rect.width()) << "\" fill=\"" << sh.color.name() << "\"/>\n";
            break;
        case Shape::Line:
        case Shape::Curve:
            // Q writes a quadratic curve through c and L a straight line, matching quadTo and
            // lineTo in PaintIcon; butt is SVG's name for a flat cap.
            s << "  <path d=\"M " << n(sh.p1.x()) << ' ' << n(sh.p1.y());
            if (sh.kind == Shape::Curve)
                s << " Q " << n(sh.c.x()) << ' ' << n(sh.c.y());
            else
                s << " L";
            s << ' ' << n(sh.p2.x()) << ' ' << n(sh.p2.y()) << "\" fill=\"none\" stroke=\"" << sh.color.name()
              << "\" stroke-width=\"" << n(sh.radius) << "\" stroke-linecap=\""
              << (sh.roundCap ? "round" : "butt") << "\"/>\n";
            break;
        }
    }
    s << "</svg>\n";
    return out;
}

QImage RenderBanner()
{
    const QSize size(650, 230);
    // The image has no alpha and starts with undefined pixels, so the gradient fill over the whole
    // rect must come first.
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient bg(0, 0, size.width(), size.height());
    bg.setColorAt(0, QColor(0x0c, 0x24, 0x36));
    bg.setColorAt(1, QColor(0x16, 0x4a, 0x63));
    p.fillRect(img.rect(), bg);

    // A field of view on the right with a few cells in it.
    const QPointF centre(545, 115);
    const double r = 90;
    QRadialGradient field(centre, r);
    field.setColorAt(0, QColor(0xe9, 0xf6, 0xf2));
    field.setColorAt(0.8, QColor(0xb9, 0xdd, 0xe0));
    field.setColorAt(1, QColor(0x6c, 0xa4, 0xb4));
    p.setPen(QPen(QColor(0x07, 0x18, 0x24), 6));
    p.setBrush(field);
    // The rim pen is 6 wide and centred on radius 90, so it covers radius 87 to 93. The clip at r
    // - 3 = 87 keeps the cells inside the rim's inner edge.
    p.drawEllipse(centre, r, r);
    QPainterPath clip;
    clip.addEllipse(centre, r - 3, r - 3);
    p.setClipPath(clip);
    struct Cell {
        double x, y, w, h, angle;
    };
    const Cell cells[] = {
        { 500, 80, 46, 30, 20 },
        { 565, 70, 34, 26, -30 },
        { 585, 140, 52, 34, 10 },
        { 520, 150, 40, 28, 60 },
        { 470, 120, 30, 22, -10 },
        { 610, 95, 26, 20, 45 },
        { 545, 112, 24, 18, -50 },
    };
    // Each cell is drawn about its own centre after translating and rotating; save and restore
    // undo that per cell. The nucleus is offset slightly and scaled from the cell's width.
    for (const Cell& c : cells) {
        p.save();
        p.translate(c.x, c.y);
        p.rotate(c.angle);
        p.setPen(QPen(QColor(0x2f, 0x7d, 0x6e, 200), 2));
        p.setBrush(QColor(0x8f, 0xd1, 0xb8, 110));
        p.drawEllipse(QPointF(0, 0), c.w / 2, c.h / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3c, 0x6f, 0x9a, 170));
        p.drawEllipse(QPointF(c.w * 0.08, -c.h * 0.05), c.w / 8, c.w / 8);
        p.restore();
    }
    // Clipping is switched off so the crosshair ticks can reach past the rim.
    p.setClipping(false);
    // crosshair marks on the field's rim
    p.setPen(QPen(QColor(0xff, 0xb6, 0x40), 2));
    // Each tick runs from 10 outside the rim to 8 inside it: the top one goes from y 115 - 90 - 10
    // = 15 to y 115 - 90 + 8 = 33.
    p.drawLine(QPointF(centre.x(), centre.y() - r - 10), QPointF(centre.x(), centre.y() - r + 8));
    p.drawLine(QPointF(centre.x(), centre.y() + r - 8), QPointF(centre.x(), centre.y() + r + 10));
    p.drawLine(QPointF(centre.x() - r - 10, centre.y()), QPointF(centre.x() - r + 8, centre.y()));
    p.drawLine(QPointF(centre.x() + r - 8, centre.y()), QPointF(centre.x() + r + 10, centre.y()));

    // icon and the program's name
    p.save();
    // A 120 px icon at y 55 spans y 55 to 175, centred in the 230 px height since (230 - 120) / 2
    // = 55; horizontally it spans x 34 to 154, to the left of the text at x 176.
    p.translate(34, 55);
    PaintIcon(p, 120);
    p.restore();

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(58);
    name.setBold(true);
    p.setFont(name);
    p.setPen(QColor(0xf4, 0xf7, 0xf9));
    // The point given to drawText is the left end of the text's baseline, not its top.
    p.drawText(QPointF(176, 112), QStringLiteral("Trelvix"));

    QFont tag(QStringLiteral("DejaVu Sans"));
    tag.setPixelSize(20);
    p.setFont(tag);
    p.setPen(QColor(0xa9, 0xd6, 0xe6));
    p.drawText(QPointF(179, 146), QStringLiteral("USB microscope camera"));

    p.setPen(QPen(QColor(0xff, 0xb6, 0x40), 2));
    p.drawLine(QPointF(180, 162), QPointF(230, 162));

    QFont ver(QStringLiteral("DejaVu Sans"));
    ver.setPixelSize(15);
    p.setFont(ver);
    p.setPen(QColor(0x86, 0xb4, 0xc6));
    p.drawText(QPointF(180, 186), QStringLiteral("v1.05"));
    p.end();
    // Converting to three bytes per pixel gives the 24-bit BMP the banner is meant to be.
    return img.convertToFormat(QImage::Format_RGB888);
}

// Creates any missing parent folders first. On success it prints the path on stdout; on failure it
// prints a message on stderr and returns false.
bool Save(const QImage& img, const QString& path, const char* format)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!img.save(path, format)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the tool run without a display; a platform already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object has to exist before fonts and text painting are used, so it is
    // created before the arguments are checked.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <res folder>\n", argv[0]);
        return 2;
    }
    const QString res = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        const QString dir = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(res).arg(size);
        // Save is called before && ok, so a failed size does not stop the remaining sizes from
        // being written. For example, size 48 goes to <res>/icons/hicolor/48x48/apps/trelvix.png.
        ok = Save(RenderIcon(size), dir + QStringLiteral("/trelvix.png"), "PNG") && ok;
    }
    const QString svgPath = res + QStringLiteral("/icons/hicolor/scalable/apps/trelvix.svg");
    QDir().mkpath(QFileInfo(svgPath).absolutePath());
    QFile svg(svgPath);
    // If the SVG cannot be opened, the exit status becomes 1 but no message is printed.
    if (svg.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        svg.write(Svg().toUtf8());
        std::printf("%s\n", qPrintable(svgPath));
    } else {
        ok = false;
    }
    ok = Save(RenderBanner(), res + QStringLiteral("/banner.bmp"), "BMP") && ok;
    // The exit status is 0 when everything was written, 1 after any failure, and 2 for wrong
    // usage.
    return ok ? 0 : 1;
}
