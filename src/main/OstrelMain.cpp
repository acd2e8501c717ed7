#include "app/OstrelApp.h"

int main(int argc, char* argv[])
{
    return ostrel::OstrelApp::run(argc, argv);
}
