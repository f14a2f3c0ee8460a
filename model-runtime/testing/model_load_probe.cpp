// Loads the model pack named by its argument, as any program of the runtime does, and says "loaded" or the
// error's message: the tests copy it into build and installation layouts to see where it finds the backends.

#include "model-runtime/model.hpp"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: model_load_probe <pack>\n";
        return 2;
    }
    const auto model = tessary::model_runtime::Model::load(argv[1]);
    if (!model) {
        std::cout << model.error().message << '\n';
        return 1;
    }
    std::cout << "loaded\n";
    return 0;
}
