// tolvarin: signs in, shows the Dropbox folder's encrypted folder in plain form at its own place
// while Dropbox syncs only ciphertext, and puts the stored files back when it stops.
#include <QCoreApplication>
#include <QTextStream>

#include "LaunchOptions.h"
#include "TVLAppDelegate.h"

int main(int argc, char** argv) {
    using namespace tolvarin::app;
    QCoreApplication application(argc, argv);
    QString problem;
    std::optional<LaunchOptions> options =
        LaunchOptions::parse(application.arguments().mid(1), problem);
    if (!options) {
        QTextStream(stderr) << "tolvarin: " << problem << '\n' << kTolvarinUsage;
        return 2;
    }
    if (options->help) {
        QTextStream(stdout) << kTolvarinUsage;
        return 0;
    }
    TVLAppDelegate delegate(std::move(*options));
    return delegate.run();
}
