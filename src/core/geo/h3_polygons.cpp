#include "core/geo/h3_polygons.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/system_texts.hpp"
#include "core/geo/h3_cells.hpp"

#include <h3api.h>

// H3's cell-by-cell walk of a cover: the same walk as its newer
// polygon-to-cells call, which this file drives itself so that the cells
// stream into one vector (no table sized by an estimate) and Ctrl-C is
// polled between cells. The header is H3's own, not part of its public API;
// the version is pinned (third_party/sources.txt).
extern "C" {
#include <bbox.h>
#include <iterators.h>
#include <polyfill.h>
#include <polygon.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace trekora::geo {

namespace {

// Every ring H3 sees is a list of radian vertices without the closing copy;
// H3 treats its loops as closed.
struct PreparedPolygon {
  std::vector<std::vector<LatLng>> loops;  // exterior first
  std::vector<GeoLoop> holes;

  GeoPolygon view() {
    holes.clear();
    for (std::size_t k = 1; k < loops.size(); ++k) holes.push_back(as_loop(loops[k]));
    return GeoPolygon{as_loop(loops[0]), static_cast<int>(holes.size()), holes.data()};
  }

 private:
  static GeoLoop as_loop(std::vector<LatLng>& verts) { return GeoLoop{static_cast<int>(verts.size()), verts.data()}; }
};

bool valid_coordinate(const LatLng& vertex) {
  return std::isfinite(vertex.lat) && std::isfinite(vertex.lng) && std::fabs(vertex.lat) <= std::numbers::pi &&
         std::fabs(vertex.lng) <= 2 * std::numbers::pi;
}

// The ring checks, then the radian vertices of every ring (open form).
common::Result<PreparedPolygon> prepare(const Polygon& polygon) {
  if (polygon.empty()) return common::refuse("polygon must have an exterior ring");
  if (polygon[0].size() < 4) return common::refuse("polygon exterior ring must have at least four coordinates");
  for (std::size_t k = 1; k < polygon.size(); ++k) {
    if (polygon[k].size() < 4) return common::refuse("polygon interior ring must have at least four coordinates");
  }
  PreparedPolygon prepared;
  prepared.loops.reserve(polygon.size());
  for (const Ring& ring : polygon) {
    // A ring whose last pair repeats its first is closed; dropping that copy
    // gives H3 the same loop as an open ring would.
    const std::size_t count = ring.back() == ring.front() ? ring.size() - 1 : ring.size();
    std::vector<LatLng> loop(count);
    for (std::size_t i = 0; i < count; ++i) {
      loop[i] = LatLng{ring[i].lat * kDegreesToRadians, ring[i].lng * kDegreesToRadians};
      if (!valid_coordinate(loop[i])) {
        return common::refuse(prepared.loops.empty() ? "every coordinate of the exterior must be valid"
                                                     : "every coordinate of the interior rings must be valid");
      }
    }
    prepared.loops.push_back(std::move(loop));
  }
  return prepared;
}

// Cells the machine can hold for one cover: the collected cells, 8 bytes
// each, and as much again while their vector grows; beyond physical memory
// the request would only exhaust it.
std::uint64_t max_cover_cells() {
  constexpr std::uint64_t kBytesPerEstimatedCell = 2 * sizeof(H3Index);
  std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#endif
  return memory / kBytesPerEstimatedCell;
}

// Cells between two polls of the cancellation flag.
constexpr std::size_t kCellsPerPoll = 1 << 14;

// H3's newer walk visits the cell hierarchy from the base cells down: a
// cell coarser than the resolution whose children's bounding box misses the
// polygon's is passed over; one whose children's bounding box lies inside
// the polygon gives all its children at the resolution; any other is
// descended into. A cell at the resolution is kept when its centre lies in
// the polygon. Each verdict depends on the cell and the polygon alone, so
// the walk splits into the subtrees of any set of cells that covers the
// walked part of the hierarchy, and the subtrees can be walked on the pool;
// their cells, sorted, are the walk's cells. The verdicts below are H3's own
// (its polygon-to-cells iteration with centre containment), step by step.
class CoverWalk {
 public:
  CoverWalk(const GeoPolygon& shape, std::uint8_t resolution)
      : shape_(shape), resolution_(resolution), bboxes_(static_cast<std::size_t>(shape.numHoles) + 1) {
    bboxesFromGeoPolygon(&shape_, bboxes_.data());
  }

  enum class Verdict { Pass, Keep, AllChildren, Descend };

  H3Error judge(H3Index cell, Verdict& verdict) const {
    const int res = getResolution(cell);
    if (res == resolution_) {
      LatLng centre;
      if (H3Error e = cellToLatLng(cell, &centre); e != E_SUCCESS) return e;
      verdict = pointInsidePolygon(&shape_, bboxes_.data(), &centre) ? Verdict::Keep : Verdict::Pass;
      return E_SUCCESS;
    }
    BBox bbox;
    if (H3Error e = cellToBBox(cell, &bbox, true); e != E_SUCCESS) return e;
    verdict = Verdict::Pass;
    if (!bboxOverlapsBBox(&bboxes_[0], &bbox)) return E_SUCCESS;
    if (bboxContainsBBox(&bboxes_[0], &bbox)) {
      const CellBoundary outline = bboxToCellBoundary(&bbox);
      if (cellBoundaryInsidePolygon(&shape_, bboxes_.data(), &outline, &bbox)) {
        verdict = Verdict::AllChildren;
        return E_SUCCESS;
      }
    }
    verdict = Verdict::Descend;
    return E_SUCCESS;
  }

  // The cells of the subtree under `cell`, appended to `cells`.
  H3Error walk(H3Index cell, std::vector<std::uint64_t>& cells) const {
    Verdict verdict;
    if (H3Error e = judge(cell, verdict); e != E_SUCCESS) return e;
    switch (verdict) {
      case Verdict::Pass:
        return E_SUCCESS;
      case Verdict::Keep:
        cells.push_back(cell);
        return E_SUCCESS;
      case Verdict::AllChildren:
        return append_children(cell, resolution_, cells);
      case Verdict::Descend:
        break;
    }
    std::vector<H3Index> children;
    if (H3Error e = children_of(cell, children); e != E_SUCCESS) return e;
    for (const H3Index child : children) {
      if (H3Error e = walk(child, cells); e != E_SUCCESS) return e;
    }
    return E_SUCCESS;
  }

  // The children one resolution finer (a pentagon has 6).
  static H3Error children_of(H3Index cell, std::vector<H3Index>& children) {
    return append_children(cell, getResolution(cell) + 1, children);
  }

 private:
  template <class Out>
  static H3Error append_children(H3Index cell, int resolution, Out& out) {
    std::size_t until_poll = kCellsPerPoll;
    for (IterCellsChildren child = iterInitParent(cell, resolution); child.h != H3_NULL; iterStepChild(&child)) {
      if (--until_poll == 0) {
        until_poll = kCellsPerPoll;
        common::throw_if_cancelled();
      }
      out.push_back(child.h);
    }
    return E_SUCCESS;
  }

  const GeoPolygon& shape_;
  int resolution_;
  std::vector<BBox> bboxes_;
};

// Subtrees a cover is split into, for the pool to balance them: some per
// thread, since a subtree on the outline costs far more than one inside it.
constexpr std::size_t kSubtreesPerThread = 16;

// Appends the cells of one polygon's cover (centre containment) to `cells`
// by H3's newer walk, split over the pool: the coarse levels are judged here,
// one level at a time, until enough cells are left to descend into; their
// subtrees and the cells that give all their children are then done in
// parallel. Returns the first of H3's errors met, in the order of the
// subtrees (any error means the one-thread walk fails too: it visits the
// same cells); on an error `cells` is left as it was.
H3Error append_cover_by_walk(const GeoPolygon& shape, std::uint8_t resolution, std::vector<std::uint64_t>& cells) {
  const CoverWalk cover(shape, resolution);
  const std::size_t wanted = common::thread_count() * kSubtreesPerThread;
  // The roots of the subtrees: the cells still to be judged, all of one
  // resolution, and the coarser ones found to give all their children.
  std::vector<H3Index> roots;
  std::vector<H3Index> level;
  for (int base = 0; base < res0CellCount(); ++base) level.push_back(baseCellNumToCell(base));
  for (int res = 0; res < resolution && roots.size() + level.size() < wanted; ++res) {
    std::vector<H3Index> next;
    for (const H3Index cell : level) {
      CoverWalk::Verdict verdict;
      if (H3Error e = cover.judge(cell, verdict); e != E_SUCCESS) return e;
      if (verdict == CoverWalk::Verdict::AllChildren) roots.push_back(cell);
      if (verdict != CoverWalk::Verdict::Descend) continue;
      if (H3Error e = CoverWalk::children_of(cell, next); e != E_SUCCESS) return e;
    }
    level = std::move(next);
  }
  roots.insert(roots.end(), level.begin(), level.end());

  std::vector<std::vector<std::uint64_t>> pieces(roots.size());
  std::vector<H3Error> errors(roots.size(), E_SUCCESS);
  common::parallel_for(roots.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t t = first; t < last; ++t) errors[t] = cover.walk(roots[t], pieces[t]);
  });
  for (const H3Error e : errors) {
    if (e != E_SUCCESS) return e;
  }
  std::size_t count = cells.size();
  for (const auto& piece : pieces) count += piece.size();
  cells.reserve(count);
  for (auto& piece : pieces) {
    cells.insert(cells.end(), piece.begin(), piece.end());
    std::vector<std::uint64_t>().swap(piece);
  }
  return E_SUCCESS;
}

// The older tracing cover of one polygon, into a zeroed open-addressing
// table of its own estimate (added to `total`), appended to `cells`. Kept
// for outlines the walk reports an error for.
H3Error append_cover_by_tracing(const GeoPolygon& shape, std::uint8_t resolution, std::uint64_t& total,
                                std::uint64_t limit, std::vector<std::uint64_t>& cells) {
  std::int64_t estimate = 0;
  if (H3Error e = maxPolygonToCellsSize(&shape, resolution, CONTAINMENT_CENTER, &estimate); e != E_SUCCESS) return e;
  total += static_cast<std::uint64_t>(std::max<std::int64_t>(estimate, 0));
  if (total > limit) return E_SUCCESS;  // the caller refuses
  std::vector<H3Index> table(static_cast<std::size_t>(std::max<std::int64_t>(estimate, 0)), H3_NULL);
  if (H3Error e = polygonToCells(&shape, resolution, CONTAINMENT_CENTER, table.data()); e != E_SUCCESS) return e;
  std::copy_if(table.begin(), table.end(), std::back_inserter(cells), [](H3Index h) { return h != H3_NULL; });
  return E_SUCCESS;
}

// An exterior whose vertices share one latitude or one longitude encloses no
// area, so no cell centre; H3 refuses to estimate a cover for it.
bool encloses_no_area(const std::vector<LatLng>& exterior) {
  const auto same_lat = [&](const LatLng& v) { return v.lat == exterior.front().lat; };
  const auto same_lng = [&](const LatLng& v) { return v.lng == exterior.front().lng; };
  return std::all_of(exterior.begin(), exterior.end(), same_lat) ||
         std::all_of(exterior.begin(), exterior.end(), same_lng);
}

// A cover that cannot be held: MemoryError, saying what was asked for.
common::Refusal too_many_cells(std::uint8_t resolution, std::uint64_t cells) {
  return common::refuse(common::RefusalKind::Memory, "polygon cover at resolution " + std::to_string(resolution) +
                                                         " needs up to " + std::to_string(cells) +
                                                         " cells, more than can be allocated");
}

std::string h3_failure(const char* what, H3Error error) {
  std::string description = describeH3Error(error);
  if (!description.empty())
    description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
  return std::string("H3 could not ") + what + " (error code " + std::to_string(error) + ": " + description + ")";
}

}  // namespace

common::Result<std::vector<std::uint64_t>> h3_polygons_to_cells(std::span<const Polygon> polygons,
                                                                std::uint8_t resolution) {
  std::vector<PreparedPolygon> prepared;
  prepared.reserve(polygons.size());
  for (const Polygon& polygon : polygons) {
    auto outcome = prepare(polygon);
    if (!outcome.ok()) return std::move(outcome).refusal();
    prepared.push_back(std::move(outcome).value());
  }

  // Size every cover before computing any of them: H3's bound for its
  // walk, from a coarse pass over the bounding box.
  std::vector<std::int64_t> estimates(prepared.size(), 0);
  std::vector<bool> walkable(prepared.size(), true);
  std::uint64_t total = 0;
  const std::uint64_t limit = max_cover_cells();
  for (std::size_t p = 0; p < prepared.size(); ++p) {
    if (encloses_no_area(prepared[p].loops[0])) continue;  // estimate stays 0: no cells
    const GeoPolygon shape = prepared[p].view();
    if (maxPolygonToCellsSizeExperimental(&shape, resolution, CONTAINMENT_CENTER, &estimates[p]) != E_SUCCESS) {
      walkable[p] = false;  // the tracing cover sizes itself below
      continue;
    }
    total += static_cast<std::uint64_t>(std::max<std::int64_t>(estimates[p], 0));
    if (total > limit) return too_many_cells(resolution, total);
  }

  // The polygons are walked in parallel, each into its own vector; a walk
  // that fails is redone, in polygon order, by the tracing cover.
  std::vector<std::vector<std::uint64_t>> covers(prepared.size());
  std::vector<H3Error> walk_errors(prepared.size(), E_SUCCESS);
  common::parallel_for(prepared.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      if (!walkable[p]) {
        walk_errors[p] = E_FAILED;
      } else if (estimates[p] > 0) {
        const GeoPolygon shape = prepared[p].view();
        walk_errors[p] = append_cover_by_walk(shape, resolution, covers[p]);
      }
    }
  });
  for (std::size_t p = 0; p < prepared.size(); ++p) {
    if (walk_errors[p] == E_SUCCESS) continue;
    covers[p].clear();
    const GeoPolygon shape = prepared[p].view();
    const H3Error e = append_cover_by_tracing(shape, resolution, total, limit, covers[p]);
    if (total > limit) return too_many_cells(resolution, total);
    if (e != E_SUCCESS) return common::refuse(h3_failure("cover a polygon", e));
  }
  std::vector<std::uint64_t> cells;
  if (covers.size() == 1) {
    cells = std::move(covers[0]);
  } else {
    std::size_t count = 0;
    for (const auto& cover : covers) count += cover.size();
    cells.reserve(count);
    for (auto& cover : covers) {
      cells.insert(cells.end(), cover.begin(), cover.end());
      std::vector<std::uint64_t>().swap(cover);
    }
  }
  common::throw_if_cancelled();
  // Overlapping polygons share cells: each is reported once.
  common::parallel_sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

common::Result<Ring> h3_cell_boundary_degrees(std::uint64_t cell) {
  if (auto reason = h3_cell_invalidity_reason(cell)) {
    return common::refuse(common::system_texts::invalid_cell_index(cell, *reason));
  }
  CellBoundary boundary{};
  if (cellToBoundary(cell, &boundary) != E_SUCCESS || boundary.numVerts <= 0) {
    throw std::logic_error("H3 gives the boundary of every valid cell");
  }
  Ring ring;
  ring.reserve(static_cast<std::size_t>(boundary.numVerts) + 1);
  for (int v = 0; v < boundary.numVerts; ++v) {
    ring.push_back({boundary.verts[v].lng * kRadiansToDegrees, boundary.verts[v].lat * kRadiansToDegrees});
  }
  ring.push_back(ring.front());
  return ring;
}

common::Result<std::vector<Ring>> h3_cells_to_boundaries(std::span<const std::uint64_t> cells) {
  std::vector<Ring> rings;
  rings.reserve(cells.size());
  for (std::uint64_t cell : cells) {
    auto ring = h3_cell_boundary_degrees(cell);
    if (!ring.ok()) return std::move(ring).refusal();
    rings.push_back(std::move(ring).value());
  }
  return rings;
}

}  // namespace trekora::geo
