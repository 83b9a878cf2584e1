// Prints the stored form of a password for a users file: reads the password
// as the first line of standard input (so that it shows in no command line
// and no shell history) and writes its salted PBKDF2 form.
//
//   build/password_form [--iterations N] < password.txt

#include <iostream>
#include <string>

#include "core/PasswordIO.h"

int main(int argc, char** argv) {
  int iterations = password::kDefaultIterations;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--iterations" && i + 1 < argc) {
      try {
        iterations = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        iterations = 0;
      }
      if (iterations < 1) {
        std::cerr << "The iterations must be a positive number." << std::endl;
        return 2;
      }
    } else {
      std::cerr << "Usage: " << argv[0] << " [--iterations N] < password" << std::endl;
      return 2;
    }
  }
  std::string text;
  std::getline(std::cin, text);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    std::cerr << "No password on standard input." << std::endl;
    return 1;
  }
  const std::string stored = password::stored_form(text, iterations);
  if (stored.empty()) {
    std::cerr << "The stored form could not be made." << std::endl;
    return 1;
  }
  std::cout << stored << std::endl;
  return 0;
}
