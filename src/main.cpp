#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::fputs("orvex-note: no run mode is available in this build yet\n", stderr);
    return 1;
}
