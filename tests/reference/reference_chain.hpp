#pragma once
// The table interpolation chain exactly as the method describes it: copy the
// chosen table pair, then reduce it step by step over every node: albedo
// (linear), day (spline over the mid-month days), latitude (linear),
// wavelength (spline over the six wavelengths), then the unit. Nothing is
// kept from one measurement to the next: it is the reference that the
// memoised chain of the run must equal bit for bit, and what make bench
// measures the memoised run against.
#include <array>
#include <vector>

#include "interp/chain_types.hpp"
#include "tables/lookup_table.hpp"

namespace no2avk {

class ReferenceChain {
 public:
  ReferenceChain(const LookupTables& tables, LayerHeights heights);

  // Copies the kernel and profile tables of the pair into the work tables.
  void SelectTablePair(TablePair pair);
  void InterpolateKernelAndProfile(const ChainQuery& query, KernelAndProfile& result);

 private:
  void ReduceTable(const std::vector<double>& work, const ChainQuery& query, LayerValues& out);

  const LookupTables& tables_;
  std::array<double, LayerCount + 1> boundaries_;
  std::array<double, LayerCount> midpoints_;
  std::vector<double> workKernel_;
  std::vector<double> workProfile_;
  std::vector<double> atAlbedo_;    // (w, l, m, z)
  std::vector<double> atDay_;       // (w, l, z)
  std::vector<double> atLatitude_;  // (w, z)
};

}  // namespace no2avk
