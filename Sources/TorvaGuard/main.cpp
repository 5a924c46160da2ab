// KavraGuard: the crash guard. Takes no arguments; see GuardMain.hpp.
#include <TorvaGuard/GuardMain.hpp>

int main() {
    return torva::GuardMain::main();
}
