// SPDX-License-Identifier: GPL-2.0-or-later
// PDF files written from their objects, for tests and fuzzers that make
// their own documents.
#ifndef PDFFOLDER_TESTS_HOST_PDF_OBJECTS_H_
#define PDFFOLDER_TESTS_HOST_PDF_OBJECTS_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace test_pdf {

// A PDF file of objects 1, 2, ... (the texts between "obj" and "endobj"),
// object 1 its catalog, with a cross-reference table that is right.
inline std::string FromObjects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace test_pdf

#endif  // PDFFOLDER_TESTS_HOST_PDF_OBJECTS_H_
