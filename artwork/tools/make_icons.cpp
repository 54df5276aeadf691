// Renders icons/mainicon.svg to the committed PNGs and builds quorvel.ico from the same renders.
// Run by hand after changing the icon:  make_icons [artwork folder]
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::array kSizes{48, 32, 24, 16};
constexpr std::array kDepths{4, 8, 32};

// Below this an icon pixel is left to the AND mask; the paletted images cannot blend.
constexpr int kOpaqueAlpha = 128;

// Weight of the distance between two colours blended in a pattern; chosen by eye.
constexpr double kMixPenalty = 0.02;

struct Rgb
{
    int r = 0;
    int g = 0;
    int b = 0;
};

// The standard 16-colour VGA palette, in the order Windows uses for 4 bpp icons.
constexpr std::array<Rgb, 16> kVgaPalette{{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {192, 192, 192},
    {128, 128, 128},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

// "Redmean" weighting: closer to perceived difference than plain RGB distance, cheap enough.
int colourDistance(const Rgb& a, const Rgb& b)
{
    const int rmean = (a.r + b.r) / 2;
    const int dr = a.r - b.r;
    const int dg = a.g - b.g;
    const int db = a.b - b.b;
    return (((512 + rmean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rmean) * db * db) >> 8);
}

int nearest(const std::vector<Rgb>& palette, int first, const Rgb& c)
{
    int best = first;
    int bestDistance = colourDistance(palette[first], c);
    for (int i = first + 1; i < int(palette.size()); ++i) {
        const int d = colourDistance(palette[i], c);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

struct Box
{
    std::vector<std::pair<Rgb, int>> colours; // colour and pixel count
};

int channel(const Rgb& c, int axis)
{
    return axis == 0 ? c.r : axis == 1 ? c.g : c.b;
}

// Median cut over the opaque pixels: boxes are split along their widest channel at the
// pixel-weighted median until there are enough boxes; each box becomes its weighted mean.
std::vector<Rgb> medianCutPalette(const QImage& image, int maxColours)
{
    std::vector<std::pair<Rgb, int>> counted;
    {
        std::vector<QRgb> pixels;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) >= kOpaqueAlpha)
                    pixels.push_back(image.pixel(x, y) | 0xff000000u);
        std::sort(pixels.begin(), pixels.end());
        for (std::size_t i = 0; i < pixels.size();) {
            std::size_t j = i;
            while (j < pixels.size() && pixels[j] == pixels[i])
                ++j;
            counted.push_back({{qRed(pixels[i]), qGreen(pixels[i]), qBlue(pixels[i])}, int(j - i)});
            i = j;
        }
    }
    std::vector<Box> boxes;
    if (!counted.empty())
        boxes.push_back({counted});

    auto range = [](const Box& box, int axis) {
        int lo = 255;
        int hi = 0;
        for (const auto& [c, n] : box.colours) {
            lo = std::min(lo, channel(c, axis));
            hi = std::max(hi, channel(c, axis));
        }
        return hi - lo;
    };
    while (int(boxes.size()) < maxColours) {
        // Split the box whose widest channel spans most, weighted by its pixels.
        int pick = -1;
        long long pickScore = 0;
        int pickAxis = 0;
        for (int i = 0; i < int(boxes.size()); ++i) {
            if (boxes[i].colours.size() < 2)
                continue;
            long long pixels = 0;
            for (const auto& entry : boxes[i].colours)
                pixels += entry.second;
            for (int axis = 0; axis < 3; ++axis) {
                const long long score = (long long)range(boxes[i], axis) * (pixels + 16);
                if (score > pickScore) {
                    pickScore = score;
                    pick = i;
                    pickAxis = axis;
                }
            }
        }
        if (pick < 0)
            break;
        auto colours = std::move(boxes[pick].colours);
        std::sort(colours.begin(), colours.end(), [pickAxis](const auto& a, const auto& b) {
            return channel(a.first, pickAxis) < channel(b.first, pickAxis);
        });
        long long total = 0;
        for (const auto& entry : colours)
            total += entry.second;
        long long running = 0;
        std::size_t cut = 1;
        for (std::size_t i = 0; i + 1 < colours.size(); ++i) {
            running += colours[i].second;
            cut = i + 1;
            if (running * 2 >= total)
                break;
        }
        boxes[pick].colours.assign(colours.begin(), colours.begin() + cut);
        boxes.push_back({{colours.begin() + cut, colours.end()}});
    }

    std::vector<Rgb> palette;
    for (const Box& box : boxes) {
        long long r = 0, g = 0, b = 0, n = 0;
        for (const auto& [c, count] : box.colours) {
            r += (long long)c.r * count;
            g += (long long)c.g * count;
            b += (long long)c.b * count;
            n += count;
        }
        palette.push_back({int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n)});
    }
    return palette;
}

// Palette indices for every pixel; visible ones from palette[first...], transparent ones get 0,
// which the mask hides.
std::vector<int> mapToPalette(const QImage& image, const std::vector<Rgb>& palette, int first)
{
    std::vector<int> indices(std::size_t(image.width()) * image.height(), 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) >= kOpaqueAlpha)
                indices[std::size_t(y) * image.width() + x] =
                    nearest(palette, first, {qRed(p), qGreen(p), qBlue(p)});
        }
    }
    return indices;
}

// 16 colours cannot show a pale blue or an orange, so each pixel shows one of two palette colours
// in a 4x4 ordered pattern whose mix comes closest to it; mixing colours that lie far apart is
// penalised, which keeps outlines and flat areas free of noise.
// Perceptual difference for the 16-colour images: CIELAB, with pattern mixes averaged in linear
// light, which is how the eye blends a fine pattern.
struct Lab
{
    double l = 0;
    double a = 0;
    double b = 0;
};

double toLinear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Lab labFromLinear(double r, double g, double b)
{
    const auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    };
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

Lab labFromRgb(const Rgb& c)
{
    return labFromLinear(toLinear(c.r), toLinear(c.g), toLinear(c.b));
}

double labDistance(const Lab& p, const Lab& q)
{
    return (p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b);
}

// 16 colours cannot show a pale blue or an orange, so each pixel may show two palette colours
// in a 25, 50 or 75 percent ordered pattern whose blend comes closest to it. Blending colours
// that lie far apart is penalised, which keeps outlines and flat areas free of noise.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

std::vector<int> ditherToPalette(const QImage& image, const std::vector<Rgb>& palette)
{
    struct Mix
    {
        int first;
        int second;
        int share; // of the second colour, in 16ths
        Lab colour;
        double spread;
    };
    std::vector<Mix> mixes;
    for (int i = 0; i < int(palette.size()); ++i) {
        const Rgb& a = palette[i];
        mixes.push_back({i, i, 0, labFromRgb(a), 0});
        for (int j = i + 1; j < int(palette.size()); ++j) {
            const Rgb& b = palette[j];
            for (int k : {4, 8, 12}) {
                const double t = k / 16.0;
                const auto blend = [t](int u, int v) {
                    return (1 - t) * toLinear(u) + t * toLinear(v);
                };
                mixes.push_back({i, j, k,
                                 labFromLinear(blend(a.r, b.r), blend(a.g, b.g), blend(a.b, b.b)),
                                 labDistance(labFromRgb(a), labFromRgb(b))});
            }
        }
    }

    std::vector<int> indices(std::size_t(image.width()) * image.height(), 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) < kOpaqueAlpha)
                continue;
            const Lab target = labFromRgb({qRed(p), qGreen(p), qBlue(p)});
            // Soft edge pixels carry the outline's colour; a pattern there shows as stray dots.
            const bool edge = qAlpha(p) < 255;
            const Mix* best = nullptr;
            double bestError = 0;
            for (const Mix& m : mixes) {
                if (edge && m.share != 0)
                    continue;
                const double error = labDistance(target, m.colour) + kMixPenalty * m.spread;
                if (!best || error < bestError) {
                    best = &m;
                    bestError = error;
                }
            }
            indices[std::size_t(y) * image.width() + x] =
                kBayer[y % 4][x % 4] < best->share ? best->second : best->first;
        }
    }
    return indices;
}

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

int rowBytes(int width, int bpp)
{
    return (width * bpp + 31) / 32 * 4;
}

// One icon image as stored in an .ico: BITMAPINFOHEADER (height doubled for the mask), the
// palette, the XOR bitmap and the AND mask, both bottom-up with rows padded to 32 bits.
QByteArray dibImage(const QImage& image, int bpp)
{
    const int w = image.width();
    const int h = image.height();
    const int xorStride = rowBytes(w, bpp);
    const int andStride = rowBytes(w, 1);

    std::vector<Rgb> palette;
    std::vector<int> indices;
    if (bpp == 4) {
        palette.assign(kVgaPalette.begin(), kVgaPalette.end());
        indices = ditherToPalette(image, palette);
    } else if (bpp == 8) {
        // Index 0 stays black for the masked pixels; the picture gets the other 255.
        palette = medianCutPalette(image, 255);
        palette.insert(palette.begin(), Rgb{0, 0, 0});
        indices = mapToPalette(image, palette, 1);
        palette.resize(256);
    }

    QByteArray out;
    put32(out, 40);
    put32(out, quint32(w));
    put32(out, quint32(2 * h));
    put16(out, 1);
    put16(out, quint16(bpp));
    put32(out, 0); // BI_RGB
    put32(out, quint32((xorStride + andStride) * h));
    put32(out, 0);
    put32(out, 0);
    put32(out, bpp <= 8 ? quint32(1u << bpp) : 0u);
    put32(out, 0);

    for (const Rgb& c : palette) {
        out.append(char(c.b));
        out.append(char(c.g));
        out.append(char(c.r));
        out.append(char(0));
    }

    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(xorStride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            if (bpp == 32) {
                // Fully masked pixels are written as transparent black.
                const bool visible = qAlpha(p) != 0;
                row[4 * x + 0] = char(visible ? qBlue(p) : 0);
                row[4 * x + 1] = char(visible ? qGreen(p) : 0);
                row[4 * x + 2] = char(visible ? qRed(p) : 0);
                row[4 * x + 3] = char(qAlpha(p));
            } else if (bpp == 8) {
                row[x] = char(indices[std::size_t(y) * w + x]);
            } else {
                const int index = indices[std::size_t(y) * w + x];
                row[x / 2] = char(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
            }
        }
        out.append(row);
    }

    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(andStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(image.pixel(x, y)) < kOpaqueAlpha)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

QByteArray iconFile(const std::vector<QImage>& renders)
{
    struct Entry
    {
        int size;
        int bpp;
        QByteArray data;
    };
    std::vector<Entry> entries;
    for (const QImage& image : renders)
        for (int bpp : kDepths)
            entries.push_back({image.width(), bpp, dibImage(image, bpp)});

    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon, not cursor
    put16(out, quint16(entries.size()));
    quint32 offset = quint32(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        out.append(char(e.size));
        out.append(char(e.size));
        out.append(char(e.bpp == 4 ? 16 : 0));
        out.append(char(0));
        put16(out, 1);
        put16(out, quint16(e.bpp));
        put32(out, quint32(e.data.size()));
        put32(out, offset);
        offset += quint32(e.data.size());
    }
    for (const Entry& e : entries)
        out.append(e.data);
    return out;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = app.arguments().value(1, QStringLiteral(QUORVEL_ARTWORK_DIR));

    QSvgRenderer renderer(dir + QStringLiteral("/icons/mainicon.svg"));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "make_icons: cannot read %s/icons/mainicon.svg\n", qPrintable(dir));
        return 1;
    }

    std::vector<QImage> renders;
    for (int size : kSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QString png = dir + QStringLiteral("/icons/mainicon-%1.png").arg(size);
        if (!image.save(png, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(png));
            return 1;
        }
        renders.push_back(image);
    }
    if (!writeFile(dir + QStringLiteral("/quorvel.ico"), iconFile(renders)))
        return 1;
    std::printf("make_icons: wrote 4 PNGs and quorvel.ico in %s\n", qPrintable(dir));
    return 0;
}
