#pragma once
// A beam-range database as the browser tests lay it in a device root before
// the program starts: the tables, and the detector "Alpha#A1" whose channel k
// sits at 60 + k MeV.

#include <gtest/gtest.h>

#include <string>

#include "products/gql/gql_schema.h"
#include "sql/SqliteWrapper.h"

namespace test {

inline void store_alpha_detector(SqliteWrapper& db) {
  ASSERT_TRUE(gql_schema::create_detector_tables(db));
  ASSERT_TRUE(gql_schema::create_beam_tables(db));
  ASSERT_TRUE(gql_schema::create_daily_counter(db));
  std::string sql = "INSERT INTO gql_detector (nickname, serial_number, variant, filter_thickness, filter_sigma";
  SqliteWrapper::Values values{std::string("Alpha"), std::string("A1"), 1, 0.0, 0.0};
  std::string marks = "?, ?, ?, ?, ?";
  for (unsigned k = 0; k < 128; ++k) {
    sql += ", " + gql_schema::calibration_column(k);
    marks += ", ?";
    values.emplace_back(60.0 + k);
  }
  ASSERT_TRUE(db.exec(sql + ") VALUES (" + marks + ");", values));
}

}  // namespace test
