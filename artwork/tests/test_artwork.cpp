/*
 * Tests the application icon and toolbar glyphs that the program loads from resources, and the
 * committed quorvel.ico and quorvel.rc in the artwork folder. The glyph and app-icon tests compare
 * what glyph() and appIcon() return with the resource PNGs and with direct SVG renders from
 * renderSvg. The .ico tests read the file with readFile, list its images with readIcoDirectory,
 * unpack each one with decodeDib and compare it with the PNG of the same size. visiblePixels,
 * blur, maxDifference, meanPixelError and meanBlurredError turn each comparison into a number that
 * a threshold checks. kVga must hold the same colours, in the same order, as the 4 bpp palette
 * that make_icons writes.
 */
#include "artwork/artwork.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

namespace {

// Set at build time from QUORVEL_ARTWORK_DIR. The .ico and .rc tests read files from disk under
// this folder, while the PNG and SVG tests read through the ":/icons" resources.
const QString kArtworkDir = QStringLiteral(QUORVEL_ARTWORK_DIR);

// Scales the SVG into a size by size square, optionally moved by shift while the image stays put,
// which is how the blur test probes grid alignment. The result is unpremultiplied, so its channels
// compare directly with PNG pixels.
QImage renderSvg(const QString& path, int size, QPointF shift = {})
{
    QSvgRenderer renderer(path);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(shift);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Any coverage counts: a pixel with alpha 1 is as visible here as one with alpha 255.
int visiblePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

// How far the edges are from crisp: partly covered pixels count by their distance from fully
// clear or fully opaque.
int blur(const QImage& image)
{
    // A pixel with alpha 0 or 255 adds nothing; alpha 100 adds 100 and alpha 200 adds 55. The sum
    // therefore grows with both the number and the softness of partly covered pixels.
    int sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += std::min(qAlpha(image.pixel(x, y)), 255 - qAlpha(image.pixel(x, y)));
    return sum;
}

// Largest difference of any channel of any pixel, both images unpremultiplied.
int maxDifference(const QImage& a, const QImage& b)
{
    // Converting first lets a premultiplied pixmap image be compared with a straight-alpha PNG.
    const QImage ua = a.convertToFormat(QImage::Format_ARGB32);
    const QImage ub = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < ua.height(); ++y) {
        for (int x = 0; x < ua.width(); ++x) {
            const QRgb p = ua.pixel(x, y);
            const QRgb q = ub.pixel(x, y);
            // Alpha is compared at every pixel, so a change of shape shows even where colour is
            // ignored.
            worst = std::max(worst, std::abs(qAlpha(p) - qAlpha(q)));
            if (qAlpha(p) > 32 && qAlpha(q) > 32) { // colour of near-invisible pixels is noise
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)),
                                  std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            }
        }
    }
    return worst;
}

// --- A reader for the .ico container, independent of the writer in make_icons. ---

struct IcoEntry
{
    // A stored width or height byte of 0 is read as 256.
    int width = 0;
    int height = 0;
    // The directory's colour-count byte as stored; the writer puts 16 there for 4 bpp images and 0
    // for the others.
    int colourCount = 0;
    int planes = 0;
    int bitCount = 0;
    quint32 bytes = 0;
    // offset counts from the start of the file, and bytes is the length of this image's data.
    quint32 offset = 0;
};

quint16 le16(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 le32(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// Fails the calling test on a malformed directory.
std::vector<IcoEntry> readIcoDirectory(const QByteArray& file)
{
    std::vector<IcoEntry> entries;
    // A file too short for the six-byte header gives no entries, which the callers' count checks
    // then reject.
    if (file.size() < 6)
        return entries;
    const int count = le16(file, 4);
    // Reserved word 0 and type 1 are required, and the file must hold count 16-byte entries after
    // the 6-byte header: 12 entries need at least 198 bytes.
    if (le16(file, 0) != 0 || le16(file, 2) != 1 || file.size() < 6 + 16 * count)
        return entries;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 6 + 16 * i;
        IcoEntry e;
        e.width = quint8(file[at]) == 0 ? 256 : quint8(file[at]);
        e.height = quint8(file[at + 1]) == 0 ? 256 : quint8(file[at + 1]);
        e.colourCount = quint8(file[at + 2]);
        e.planes = le16(file, at + 4);
        e.bitCount = le16(file, at + 6);
        e.bytes = le32(file, at + 8);
        e.offset = le32(file, at + 12);
        entries.push_back(e);
    }
    return entries;
}

// Row length in bytes, padded to 32 bits: 24 px at 4 bpp is 96 bits, so 12 bytes; 24 px at 1 bpp
// is 24 bits, padded to 4 bytes.
int stride(int width, int bpp)
{
    return (width * bpp + 31) / 32 * 4;
}

struct DecodedIcon
{
    QImage image; // ARGB32; masked pixels have alpha 0
    std::vector<QRgb> palette;
    QString error;
};

DecodedIcon decodeDib(const QByteArray& file, const IcoEntry& e)
{
    DecodedIcon out;
    const QByteArray dib = file.mid(e.offset, e.bytes);
    // The image data must open with a 40-byte BITMAPINFOHEADER whose first field is its own size.
    if (dib.size() < 40 || le32(dib, 0) != 40) {
        out.error = QStringLiteral("no BITMAPINFOHEADER");
        return out;
    }
    const int w = int(le32(dib, 4));
    const int h2 = int(le32(dib, 8));
    const int bpp = le16(dib, 14);
    // The header height covers the XOR bitmap and the AND mask together, so it must be twice the
    // directory height. Planes must be 1 and compression 0.
    if (w != e.width || h2 != 2 * e.height || le16(dib, 12) != 1 || bpp != e.bitCount ||
        le32(dib, 16) != 0) {
        out.error = QStringLiteral("header disagrees with the directory: %1x%2 %3 bpp")
                        .arg(w)
                        .arg(h2)
                        .arg(bpp);
        return out;
    }
    const int h = e.height;
    int colours = 0;
    if (bpp <= 8)
        colours = le32(dib, 32) != 0 ? int(le32(dib, 32)) : 1 << bpp;
    // For 16 px at 4 bpp: XOR data starts at 40 + 64 = 104, the AND mask at 104 + 8*16 = 232, and
    // the end lands at 232 + 4*16 = 296.
    const qsizetype xorAt = 40 + 4 * colours;
    const qsizetype andAt = xorAt + qsizetype(stride(w, bpp)) * h;
    const qsizetype end = andAt + qsizetype(stride(w, 1)) * h;
    // The size must match exactly, so extra or missing bytes are reported rather than ignored.
    if (end != dib.size()) {
        out.error =
            QStringLiteral("image data is %1 bytes, the layout needs %2").arg(dib.size()).arg(end);
        return out;
    }
    for (int i = 0; i < colours; ++i) {
        const qsizetype at = 40 + 4 * i;
        // Palette entries are stored blue, green, red, then a reserved byte.
        out.palette.push_back(qRgb(quint8(dib[at + 2]), quint8(dib[at + 1]), quint8(dib[at])));
    }

    out.image = QImage(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        // Both bitmaps are stored bottom-up, so image row y comes from stored row h-1-y.
        const qsizetype row = xorAt + qsizetype(stride(w, bpp)) * (h - 1 - y);
        const qsizetype maskRow = andAt + qsizetype(stride(w, 1)) * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            // Mask bits are packed most significant first: x = 9 reads byte 1 with bit 0x40.
            const bool masked = quint8(dib[maskRow + x / 8]) & (0x80 >> (x % 8));
            QRgb colour = 0;
            if (bpp == 32) {
                const qsizetype p = row + 4 * x;
                colour = qRgba(quint8(dib[p + 2]), quint8(dib[p + 1]), quint8(dib[p]),
                               quint8(dib[p + 3]));
            } else {
                int index = 0;
                if (bpp == 8)
                    index = quint8(dib[row + x]);
                else
                    index = (quint8(dib[row + x / 2]) >> (x % 2 == 0 ? 4 : 0)) & 0x0f;
                if (index >= colours) {
                    out.error = QStringLiteral("index %1 beyond the palette").arg(index);
                    return out;
                }
                // Paletted pixels come out either fully opaque or, under the mask, fully clear.
                colour = masked ? 0u : (out.palette[index] | 0xff000000u);
            }
            out.image.setPixel(x, y, colour);
            // For 32 bpp the mask bit must be set exactly where alpha is below 128, the same
            // threshold the writer uses for its mask.
            if (bpp == 32 && masked != (qAlpha(colour) < 128)) {
                out.error = QStringLiteral("mask disagrees with alpha at %1,%2").arg(x).arg(y);
                return out;
            }
        }
    }
    return out;
}

// An unreadable file gives an empty array, which the tests check for or which then fails the
// directory checks.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

double colourError(QRgb a, QRgb b)
{
    const double dr = qRed(a) - qRed(b);
    const double dg = qGreen(a) - qGreen(b);
    const double db = qBlue(a) - qBlue(b);
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// sRGB channel to linear light, using the same curve as toLinear in make_icons.
double linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Mean colour error over the pixels visible in both images (alpha 128 and up).
double meanPixelError(const QImage& image, const QImage& source)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            if (qAlpha(source.pixel(x, y)) < 128 || qAlpha(image.pixel(x, y)) < 128)
                continue;
            sum += colourError(image.pixel(x, y), source.pixel(x, y));
            ++n;
        }
    }
    // With no pixel visible in both images the result is 1e9, so every threshold check fails.
    return n ? sum / n : 1e9;
}

// Mean error of 3x3 averages (in linear light, as the eye blends neighbours) around each
// visible pixel.
double meanBlurredError(const QImage& image, const QImage& source)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            if (qAlpha(source.pixel(x, y)) < 128)
                continue;
            double a[3] = {0, 0, 0};
            double b[3] = {0, 0, 0};
            int count = 0;
            // The window is clipped at the borders; a corner pixel averages at most 4 pixels.
            for (int v = std::max(0, y - 1); v <= std::min(source.height() - 1, y + 1); ++v) {
                for (int u = std::max(0, x - 1); u <= std::min(source.width() - 1, x + 1); ++u) {
                    const QRgb s = source.pixel(u, v);
                    const QRgb i = image.pixel(u, v);
                    // Neighbours that are masked in the source are left out of both sums. The
                    // centre pixel always passes this check, so count is at least 1.
                    if (qAlpha(s) < 128)
                        continue;
                    a[0] += linear(qRed(i));
                    a[1] += linear(qGreen(i));
                    a[2] += linear(qBlue(i));
                    b[0] += linear(qRed(s));
                    b[1] += linear(qGreen(s));
                    b[2] += linear(qBlue(s));
                    ++count;
                }
            }
            double d = 0;
            for (int c = 0; c < 3; ++c)
                d += (a[c] - b[c]) * (a[c] - b[c]);
            // The distance between the two sums, divided by count, is the distance between the two
            // means, scaled back to the 0 to 255 range.
            sum += 255.0 * std::sqrt(d) / count;
            ++n;
        }
    }
    return n ? sum / n : 1e9;
}

// Compared entry by entry with the decoded 4 bpp palette, so both order and values must match the
// writer's kVgaPalette.
const std::vector<QRgb> kVga{
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

} // namespace

class TestArtwork final : public QObject
{
    Q_OBJECT

private slots:
    void glyphRenders_data();
    void glyphRenders();
    void unknownGlyphIsNull();
    void appIconUsesCommittedRenders_data();
    void appIconUsesCommittedRenders();
    void appIconScalesBeyondTheRenders();
    void rendersMatchTheVectorSource_data();
    void rendersMatchTheVectorSource();
    void iconMotifColours_data();
    void iconMotifColours();
    void icoDirectory();
    void icoImages_data();
    void icoImages();
    void icoReadableByQt();
    void resourceScript();
};

// Every glyph named here must exist as a ":/icons" SVG.
void TestArtwork::glyphRenders_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"resolve", "locate", "count", "config", "document", "apply", "defaults"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestArtwork::glyphRenders()
{
    QFETCH(QString, name);
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);

    QSvgRenderer renderer(path);
    QVERIFY2(renderer.isValid(), qPrintable(path));
    // Glyphs are authored on a 16 by 16 canvas.
    QCOMPARE(renderer.defaultSize(), QSize(16, 16));

    const QIcon icon = glyph(name.toLatin1().constData());
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image =
        icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(16, 16));
    QVERIFY2(visiblePixels(image) >= 40, "the glyph is nearly empty");
    // The top-left pixel must stay clear, so a glyph never fills its whole square.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);

    // A disabled button shows the glyph greyed: same shape, no colour.
    const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    // Greying keeps every visible pixel visible, because (alpha + 1) / 2 is at least 1 for any
    // alpha of 1 or more.
    QCOMPARE(visiblePixels(disabled), visiblePixels(image));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QRgb pixel = disabled.pixel(x, y);
            if (qAlpha(pixel) > 0)
                QVERIFY(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel));
        }

    // Drawn on the pixel grid: moving the drawing by half a pixel does not make it sharper.
    const int placed = blur(renderSvg(path, 16));
    for (const QPointF shift : {QPointF(0.5, 0), QPointF(0, 0.5), QPointF(0.5, 0.5)}) {
        const int shifted = blur(renderSvg(path, 16, shift));
        // Passes when the blur as drawn is at most a tenth above the shifted blur: with placed
        // 100, every shifted render needs a blur of at least 91.
        QVERIFY2(placed * 10 <= shifted * 11,
                 qPrintable(QStringLiteral("blur %1 as drawn, %2 shifted by %3,%4")
                                .arg(placed)
                                .arg(shifted)
                                .arg(shift.x())
                                .arg(shift.y())));
    }

    // Code that loads the resource straight into a QIcon goes through the svg icon engine.
    const QImage direct = QIcon(path).pixmap(QSize(16, 16)).toImage();
    QVERIFY2(!direct.isNull() && visiblePixels(direct) > 0,
             "QIcon cannot render SVG: the svg icon engine plugin is missing");
}

void TestArtwork::unknownGlyphIsNull()
{
    QVERIFY(glyph("no-such-glyph").isNull());
}

void TestArtwork::appIconUsesCommittedRenders_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48})
        QTest::addRow("%d", size) << size;
}

void TestArtwork::appIconUsesCommittedRenders()
{
    QFETCH(int, size);
    // The committed PNG itself: the exact size, a clear corner, and more than a third of its
    // pixels visible (over 85 at 16 px).
    const QImage png(QStringLiteral(":/icons/mainicon-%1.png").arg(size));
    QCOMPARE(png.size(), QSize(size, size));
    QCOMPARE(qAlpha(png.pixel(0, 0)), 0);
    QVERIFY(visiblePixels(png) > size * size / 3);

    // At these square sizes the engine returns the PNG instead of rendering the SVG.
    const QImage fromIcon = appIcon().pixmap(QSize(size, size)).toImage();
    QCOMPARE(fromIcon.size(), QSize(size, size));
    // One level of rounding: the pixmap's premultiplied round trip rounds differently on
    // different CPUs' vector paths.
    QVERIFY(maxDifference(fromIcon, png) <= 1);
}

void TestArtwork::appIconScalesBeyondTheRenders()
{
    // Drawn from the vector source, not blown up from the 48 px render.
    const QImage big = appIcon().pixmap(QSize(256, 256)).toImage();
    QCOMPARE(big.size(), QSize(256, 256));
    QCOMPARE(qAlpha(big.pixel(0, 0)), 0);
    // No PNG exists at 256 px, so the engine renders the SVG, and the result must match a direct
    // render.
    QVERIFY(maxDifference(big, renderSvg(QStringLiteral(":/icons/mainicon.svg"), 256)) <= 1);
}

void TestArtwork::rendersMatchTheVectorSource_data()
{
    // The same four sizes as the committed renders.
    appIconUsesCommittedRenders_data();
}

void TestArtwork::rendersMatchTheVectorSource()
{
    // A stale PNG means make_icons was not run after the icon changed.
    QFETCH(int, size);
    const QImage png(QStringLiteral(":/icons/mainicon-%1.png").arg(size));
    const QImage rendered = renderSvg(QStringLiteral(":/icons/mainicon.svg"), size);
    // A tolerance of 3 allows for small differences between separate renders of the same SVG.
    QVERIFY2(maxDifference(png, rendered) <= 3, "run make_icons after changing mainicon.svg");
}

void TestArtwork::iconMotifColours_data()
{
    appIconUsesCommittedRenders_data();
}

void TestArtwork::iconMotifColours()
{
    // A pale blue lens at the upper left, an orange handle towards the lower right.
    QFETCH(int, size);
    const QImage png = QImage(QStringLiteral(":/icons/mainicon-%1.png").arg(size))
                           .convertToFormat(QImage::Format_ARGB32);
    // The sample points scale with the icon: at 48 px they are (20,20) and (38,38), at 16 px (6,6)
    // and (12,12).
    const QRgb lens = png.pixel(size * 20 / 48, size * 20 / 48);
    QVERIFY2(qAlpha(lens) == 255 && qBlue(lens) > qRed(lens) + 15 && qRed(lens) > 140,
             qPrintable(QColor::fromRgba(lens).name(QColor::HexArgb)));
    const QRgb handle = png.pixel(size * 38 / 48, size * 38 / 48);
    QVERIFY2(qAlpha(handle) == 255 && qRed(handle) > 180 && qGreen(handle) > 60 &&
                 qGreen(handle) < 190 && qBlue(handle) < 90,
             qPrintable(QColor::fromRgba(handle).name(QColor::HexArgb)));
}

void TestArtwork::icoDirectory()
{
    const QByteArray file = readFile(kArtworkDir + QStringLiteral("/quorvel.ico"));
    QVERIFY(!file.isEmpty());
    const std::vector<IcoEntry> entries = readIcoDirectory(file);
    // Four sizes times three depths.
    QCOMPARE(entries.size(), std::size_t(12));

    std::set<std::pair<int, int>> seen;
    std::vector<std::pair<quint32, quint32>> spans;
    for (const IcoEntry& e : entries) {
        QCOMPARE(e.width, e.height);
        QVERIFY(e.width == 16 || e.width == 24 || e.width == 32 || e.width == 48);
        QVERIFY(e.bitCount == 4 || e.bitCount == 8 || e.bitCount == 32);
        QCOMPARE(e.planes, 1);
        // Only 4 bpp images carry a colour count of 16, as the writer stores it.
        QCOMPARE(e.colourCount, e.bitCount == 4 ? 16 : 0);
        QVERIFY2(seen.insert({e.width, e.bitCount}).second, "duplicate image");
        // No image may start inside the header and directory, which end at 6 + 16*12 = 198.
        QVERIFY(e.offset >= 6 + 16 * 12);
        QVERIFY(e.bytes > 40);
        QVERIFY(qint64(e.offset) + e.bytes <= file.size());
        spans.push_back({e.offset, e.offset + e.bytes});
    }
    // Sorted by start, each span must end before the next begins, and the last must end at the end
    // of the file.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        QVERIFY2(spans[i - 1].second <= spans[i].first, "images overlap");
    QCOMPARE(qint64(spans.back().second), file.size());
}

void TestArtwork::icoImages_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bpp");
    for (int size : {48, 32, 24, 16})
        for (int bpp : {4, 8, 32})
            QTest::addRow("%dpx-%dbpp", size, bpp) << size << bpp;
}

void TestArtwork::icoImages()
{
    QFETCH(int, size);
    QFETCH(int, bpp);
    const QByteArray file = readFile(kArtworkDir + QStringLiteral("/quorvel.ico"));
    const std::vector<IcoEntry> entries = readIcoDirectory(file);
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const IcoEntry& e) {
        return e.width == size && e.bitCount == bpp;
    });
    QVERIFY(it != entries.end());
    const DecodedIcon decoded = decodeDib(file, *it);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    const QImage& ico = decoded.image;

    const QImage png = QImage(QStringLiteral(":/icons/mainicon-%1.png").arg(size))
                           .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(ico.pixel(0, 0)), 0);

    if (bpp == 32) {
        // 32 bpp data copies the render's channels, so it must equal the PNG with no tolerance.
        QCOMPARE(maxDifference(ico, png), 0);
        return;
    }

    // Paletted: the mask follows the picture's coverage.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            QCOMPARE(qAlpha(ico.pixel(x, y)) != 0, qAlpha(png.pixel(x, y)) >= 128);

    if (bpp == 8) {
        // An adaptive palette keeps every pixel close to its source.
        QCOMPARE(decoded.palette.size(), std::size_t(256));
        const double error = meanPixelError(ico, png);
        QVERIFY2(error <= 6, qPrintable(QStringLiteral("mean error %1").arg(error)));
        return;
    }

    // 16 colours: the fixed VGA palette. Patterns trade single pixels for a truer blend: the
    // local averages must come clearly closer to the source than plain nearest-colour mapping,
    // while single pixels stray only a little further.
    QCOMPARE(decoded.palette, kVga);
    // The baseline maps each pixel to its nearest VGA colour by plain RGB distance, with no
    // patterns.
    QImage nearestVga = png;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb source = png.pixel(x, y);
            QRgb best = kVga[0];
            for (QRgb candidate : kVga)
                if (colourError(candidate, source) < colourError(best, source))
                    best = candidate;
            nearestVga.setPixel(x, y, (best & 0xffffffu) | (source & 0xff000000u));
        }
    }
    const double stored = meanBlurredError(ico, png);
    const double plain = meanBlurredError(nearestVga, png);
    // With a baseline of 10 the stored image must reach 8 or less, while its per-pixel error may
    // be up to 35 percent worse than the baseline's.
    QVERIFY2(stored <= plain * 0.8,
             qPrintable(
                 QStringLiteral("local error %1, nearest colours give %2").arg(stored).arg(plain)));
    const double perPixel = meanPixelError(ico, png);
    QVERIFY2(perPixel <= meanPixelError(nearestVga, png) * 1.35,
             qPrintable(QStringLiteral("pixel error %1").arg(perPixel)));
}

void TestArtwork::icoReadableByQt()
{
    // Skipped rather than failed when no ico reader is installed.
    if (!QImageReader::supportedImageFormats().contains("ico"))
        QSKIP("Qt's ico image plugin is not installed");
    QImageReader reader(kArtworkDir + QStringLiteral("/quorvel.ico"), "ico");
    QCOMPARE(reader.imageCount(), 12);
    std::multiset<int> sizes;
    for (int i = 0; i < 12; ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        sizes.insert(image.width());
    }
    // Three images of each size, one per depth.
    QCOMPARE(sizes, (std::multiset<int>{16, 16, 16, 24, 24, 24, 32, 32, 32, 48, 48, 48}));
}

void TestArtwork::resourceScript()
{
    const QString script =
        QString::fromLatin1(readFile(kArtworkDir + QStringLiteral("/quorvel.rc")));
    QVERIFY(script.contains(QStringLiteral("LANGUAGE LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED")));
    // The MAINICON line must name a quoted file, and that file must exist relative to the artwork
    // folder.
    const QRegularExpression icon(QStringLiteral("^MAINICON\\s+ICON\\s+\"([^\"]+)\"\\s*$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = icon.match(script);
    QVERIFY(match.hasMatch());
    QVERIFY(QFile::exists(kArtworkDir + QLatin1Char('/') + match.captured(1)));
}

QTEST_MAIN(TestArtwork)
#include "test_artwork.moc"
