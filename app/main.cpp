#include <iostream>

int main() {
  std::cout << "Tallwick: das Hauptfenster folgt in einer späteren Version.\n";
  return 0;
}
