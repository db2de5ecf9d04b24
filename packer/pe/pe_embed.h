// Writing the resources of a Windows PE image (32- or 64-bit), for `qpk embed`: the
// program's code, data and every other part of the file stay as they are; only a new
// resource section, the header fields that describe it (and the name of a section it
// supersedes) and the checksum change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pe/pe_resources.h"

// How the new resource section was placed.
enum class PeResourcePlacement {
  Replaced,  // the resource section was the image's last part and was rewritten in place
  Appended,  // a new section was added behind everything else; the old one stays unused
};

// `image` with `resources` as its whole resource tree (duplicates of one type, name and
// language keep the first). The tree is written in the order Windows searches it (named
// entries first, in code unit order, then ids ascending), the data directory, the
// section table, SizeOfImage and SizeOfInitializedData are updated and the checksum is
// recomputed. False, with what is wrong in `error`, for anything it cannot handle
// safely: not a PE image, damaged headers, a signed image (a signature covers the bytes
// this changes), no room for another section header. Never reads outside `image`.
bool WritePeResources(const std::vector<uint8_t>& image, const std::vector<PeResource>& resources,
                      std::vector<uint8_t>* out, std::string* error,
                      PeResourcePlacement* placement = nullptr);

// WritePeResources with the image's own resources, in which the one of `type`, `name`
// and `language` is replaced by `data` (keeping its code page) or added.
bool SetPeResource(const std::vector<uint8_t>& image, const PeResourceKey& type,
                   const PeResourceKey& name, uint16_t language, const std::vector<uint8_t>& data,
                   std::vector<uint8_t>* out, std::string* error,
                   PeResourcePlacement* placement = nullptr);

// The PE checksum of `image` (the sum of its 16-bit words with end-around carry, the
// 4 bytes at `checksumOffset` counted as zero, plus the file's length), as the image's
// CheckSum field should hold it.
uint32_t PeChecksum(const std::vector<uint8_t>& image, uint64_t checksumOffset);

// Where the CheckSum field of a PE image lies; false when `image` is no PE image.
bool PeChecksumOffset(const std::vector<uint8_t>& image, uint64_t* offset);

// SetPeResource for several resources at once, into one new resource tree: each of
// `changes` replaces the image's resource of its type, name and language (keeping its
// code page) or is added.
bool SetPeResources(const std::vector<uint8_t>& image, const std::vector<PeResource>& changes,
                    std::vector<uint8_t>* out, std::string* error,
                    PeResourcePlacement* placement = nullptr);

// SetPeResources after every resource of `replacedTypes` (any name, any language) was
// dropped from the image's: for the kinds a program carries under names and languages
// of its own choosing, such as its icon and its version information.
bool ReplacePeResources(const std::vector<uint8_t>& image, const std::vector<PeResourceKey>& replacedTypes,
                        const std::vector<PeResource>& changes, std::vector<uint8_t>* out,
                        std::string* error, PeResourcePlacement* placement = nullptr);

// The digest record of `package` (qpk_format/package_digest.h) as the program carries it
// beside the package. False, with what is wrong in `error`, when `package` is no
// well-formed package.
bool MakePackageDigestResource(const std::vector<uint8_t>& package, std::vector<uint8_t>* digest,
                               std::string* error);

// The type of the updater's package resources (qpk_format/package_resource.h), UPDATE,
// as a resource key.
PeResourceKey PackageResourceTypeKey();

// The resources of type UPDATE among `resources` other than the package and its digest in
// language 1041 (UPDATE 102 and 103): what a program as qpk writes it never carries, and
// what Windows could pick over the package on a system of another language.
std::vector<const PeResource*> OtherPackageResources(const std::vector<PeResource>& resources);

// How messages name such a resource: UPDATE 102 in language 1033, or UPDATE "NAME" in
// language 0.
std::string DescribeUpdateResource(const PeResource& resource);

// `image` carrying `package` as its resource UPDATE 102 and the package's digest as
// UPDATE 103 (both in language 1041), as qpk embed and qpk build write it. Every other
// resource of type UPDATE the image has (any name, any language) is dropped.
bool EmbedPackageWithDigest(const std::vector<uint8_t>& image, const std::vector<uint8_t>& package,
                            std::vector<uint8_t>* out, std::string* error,
                            PeResourcePlacement* placement = nullptr);

// EmbedPackageWithDigest that also writes `programResources` (the icon, the version
// information): each of their types replaces all of the image's resources of that type.
bool EmbedPackageWithDigest(const std::vector<uint8_t>& image, const std::vector<uint8_t>& package,
                            const std::vector<PeResource>& programResources, std::vector<uint8_t>* out,
                            std::string* error, PeResourcePlacement* placement = nullptr);

// A program as EmbedPackageWithDigest writes it, for a package too large to hold: its
// bytes without the package's, which go at `packageAt`; the digest's place holds zeros,
// and the checksum field is zero. The program is bytes[0, packageAt), the package,
// bytes[packageAt, end), with the digest record written at `digestAt` (a file offset in
// the whole program, behind the package) and the checksum at `checksumField`.
// The largest image, in bytes, a 32-bit program qpk writes may take in memory (SizeOfImage):
// 1.5 GiB. Under Wine a program of 1930 MiB still starts, one of 1950 MiB only when
// large-address aware, and none of 2000 MiB: the image must fit one free range below the
// system's own DLLs and blocks near 2 GiB. Windows places the 32-bit system DLLs of a
// 64-bit system there too; the margin of some 400 MiB below what Wine gives is for them.
constexpr uint64_t PeLargestImage32 = 1536ull << 20;

struct PeProgramPlan {
  std::vector<uint8_t> bytes;
  uint64_t packageAt = 0;
  uint64_t packageSize = 0;
  uint64_t digestAt = 0;
  uint32_t digestSize = 0;
  uint64_t checksumField = 0;
};

// Lays out `image` carrying a package of `packageSize` bytes and a digest record of
// `digestSize` bytes (PackageDigestSize of its entries), with `programResources`, as
// EmbedPackageWithDigest would. False, with what is wrong in `error`, as that refuses.
bool PlanPackageEmbedding(const std::vector<uint8_t>& image, uint64_t packageSize, uint32_t digestSize,
                          const std::vector<PeResource>& programResources, PeProgramPlan* plan,
                          std::string* error, PeResourcePlacement* placement = nullptr);

// PeChecksum of a file whose bytes are given in order, in pieces of any size.
class PeChecksumStream {
 public:
  explicit PeChecksumStream(uint64_t checksumOffset);
  void Add(const uint8_t* bytes, size_t count);
  // The checksum of the bytes added so far, as the whole file.
  uint32_t Finish() const;

 private:
  void AddWord(uint64_t at, uint32_t word);
  uint64_t field_;
  uint64_t position_ = 0;
  uint64_t sum_ = 0;  // words added, unfolded (2^31 words cannot overflow it)
  uint32_t low_ = 0;  // the byte at an even position whose partner has not come yet
};
