#include "app/window_set.h"

#include "artwork/artwork.h"
#include "config_window/config_window.h"
#include "main_window/app_title.h"
#include "main_window/dialogs.h"
#include "main_window/main_window.h"
#include "server_info/server_info_window.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

WindowSet::WindowSet(Dialogs& dialogs)
{
    form1 = std::make_unique<TForm1>(state, dialogs);
    form3 = std::make_unique<TForm3>(state, form1.get());
    form2 = std::make_unique<TForm2>(form1->Edit2);
    form1->setConfigWindow(form3.get());
    form1->setServerInfoWindow(form2.get());
}

WindowSet::~WindowSet() = default;

void prepareApplication(QApplication& app)
{
    // The windows are laid out in 宋体; on Linux its Chinese glyphs come from Noto CJK SC, which
    // also stands in for the Latin dialog font.
    const QStringList simplifiedChinese{QStringLiteral("Noto Sans CJK SC"),
                                        QStringLiteral("Noto Serif CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), simplifiedChinese);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), simplifiedChinese);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), simplifiedChinese);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    // The program leaves no trace, but Qt's file dialog stores its last folder in the user's
    // settings; those go to a folder of this run that is removed at exit.
    static QTemporaryDir scratchSettings;
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, scratchSettings.path());

    // The program speaks Chinese, and so do Qt's own file dialog, boxes and the browser's menu.
    const QString qtTranslations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::Chinese, QLocale::China),
                             QString::fromLatin1(catalogue), QStringLiteral("_"), qtTranslations))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }

    // Qt would keep compiled GL shaders in the user's cache folder.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);

    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setWindowIcon(appIcon());
    app.setQuitOnLastWindowClosed(true);
}

int runProgram(int& argc, char** argv, const std::function<void(WindowSet&)>& started)
{
    // Everything is drawn in software, the web view included, so the program never needs GL;
    // without this, Qt's X11 support loads the GL driver (some 30 MB) when the web engine asks
    // whether GL works in threads.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    prepareApplication(app);
    QtDialogs dialogs;
    WindowSet windows(dialogs);
    if (started)
        started(windows);
    windows.form1->show();
    return QApplication::exec();
}
