// The program's own options answer on standard output and end it before any window exists.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

const QString kProgram = QStringLiteral(VEYRAKEY_BIN_DIR "/VeyraKeyManagerMac");

// Runs `program` (the built program, or a link to it) with `args` on a platform plugin that does
// not exist: a program that went on to open a window would abort for want of it.
ProgramRun runProgram(const QString& program, const QStringList& args) {
    EXPECT_TRUE(QFileInfo(program).isExecutable()) << "build the program first: " << program.toStdString();
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "still running after 20 s";
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithoutAWindow) {
    // The program started by its own name and by the command named as the package, a link to it
    // as the package installs it: the usage line names the command typed.
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("veyrakey-manager"));
    ASSERT_TRUE(QFile::link(kProgram, link));
    struct Case {
        QString command;
        QStringList args;
        QString output;  // what standard output holds
    };
    const Case cases[] = {
        {kProgram, {QStringLiteral("--help")}, QStringLiteral("Usage: VeyraKeyManagerMac [options]\n")},
        {kProgram, {QStringLiteral("-h")}, QStringLiteral("Usage: VeyraKeyManagerMac [options]\n")},
        {kProgram,
         {QStringLiteral("--version")},
         QStringLiteral("VeyraKeyManagerMac " VEYRAKEY_APP_VERSION "\n")},
        {link, {QStringLiteral("--help")}, QStringLiteral("Usage: veyrakey-manager [options]\n")},
        {link, {QStringLiteral("-h")}, QStringLiteral("Usage: veyrakey-manager [options]\n")},
        {link,
         {QStringLiteral("--version")},
         QStringLiteral("VeyraKeyManagerMac " VEYRAKEY_APP_VERSION "\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QFileInfo(c.command).fileName() + QLatin1Char(' ') + c.args.join(' ')).toStdString());
        const ProgramRun run = runProgram(c.command, c.args);
        EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(c.output)) << run.out.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
    const ProgramRun help = runProgram(kProgram, {QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("--version"))) << help.out.toStdString();
}

}  // namespace
