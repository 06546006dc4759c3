// tralvo: time stretching, transposition and formant shifting of audio files.
#include <iostream>

#include "Tool.h"

int main(int argc, char **argv)
{
    return RunTool(argc, argv, std::cout, std::cerr);
}
