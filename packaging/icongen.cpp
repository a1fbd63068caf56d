// Build-time tool: renders the scalable application icon to PNG files.
//   meterlark_icongen <icon.svg> <output folder> <size>...
// writes <output folder>/<size>x<size>/apps/<icon file name>.png per size.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: meterlark_icongen <icon.svg> <output folder> <size>...\n", stderr);
        return 2;
    }
    // Must come before the QGuiApplication, which picks its platform plugin when constructed. With
    // "offscreen" the tool runs on a build machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "meterlark_icongen: cannot read %s\n", argv[1]);
        return 1;
    }
    // Drops only the last suffix: "a.b.svg" gives "a.b".
    const QString name = QFileInfo(QString::fromLocal8Bit(argv[1])).completeBaseName();
    for (int i = 3; i < argc; ++i) {
        // toInt gives 0 for text that is not a number, so the range check rejects that too. Sizes
        // before a bad one have already been written by then.
        const int size = QByteArray(argv[i]).toInt();
        if (size <= 0 || size > 4096) {
            std::fprintf(stderr, "meterlark_icongen: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, which would show wherever the icon draws nothing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        // Finishes the painting before save reads the image.
        painter.end();
        // The size replaces both %2 marks: 48 gives <output folder>/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "meterlark_icongen: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
