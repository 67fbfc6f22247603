// Trelvix: live video from a USB microscope camera, still pictures, comparison.
#include "app/TrelvixApp.h"

int main(int argc, char** argv) { return CTrelvixApp::Run(argc, argv); }
