// The desktop application `kestrava`.
#include "app_main.hpp"

int main(int argc, char** argv) {
    return kestrava::lib::app_main(argc, argv);
}
