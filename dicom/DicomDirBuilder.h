#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdicdir.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The DICOMDIR's records as DCMTK's DicomDirInterface makes them, from its
// own record builders and profile checks, but found again by UID in maps:
// DCMTK compares each new file with every record of its level and inserts
// each image by a walk of its series, which makes a medium's DICOMDIR take
// the square of its files' time. Each file's header is read once.
class DicomDirBuilder : private DicomDirInterface
{
public:
    // `scratchFolder`: the caller's private folder, where the record type of
    // each new SOP class is asked of DCMTK.
    explicit DicomDirBuilder(const OFFilename &scratchFolder);
    ~DicomDirBuilder() override;

    OFCondition create(const OFFilename &path, const char *fileSetId);
    // An existing DICOMDIR to append to: its records are indexed.
    OFCondition open(const OFFilename &path);

    // The file whose ID is `fileId`, as DicomDirInterface::addDicomFile adds
    // it, read from the open file `fd` (the descriptor is the caller's);
    // `path` names it in DCMTK's messages and is never opened. Values are
    // invented only where the file lacks one the records need.
    OFCondition addFile(const OFFilename &fileId, int fd, const OFFilename &path);

    OFCondition write();

private:
    // Children of one record in DCMTK's order: each numbered one before the
    // first numbered one with a greater number, the others appended.
    class OrderedChildren
    {
    public:
        // `added`: new, rather than one of the DICOMDIR read.
        void add(DcmDirectoryRecord *record, E_DirRecType type, bool added);
        void placeUnder(DcmDirectoryRecord *parent);
        bool changed() const { return m_changed; }

    private:
        std::list<DcmDirectoryRecord *> m_order;
        std::multimap<Sint32, std::list<DcmDirectoryRecord *>::iterator> m_numbered;
        bool m_sorted = true;
        bool m_changed = false;
    };
    struct Series
    {
        DcmDirectoryRecord *record = nullptr;
        std::unordered_set<std::string> instances;
        OrderedChildren children;
    };
    struct Study
    {
        DcmDirectoryRecord *record = nullptr;
        std::unordered_map<std::string, std::unique_ptr<Series>> series;
    };
    struct Patient
    {
        DcmDirectoryRecord *record = nullptr;
        std::unordered_map<std::string, std::unique_ptr<Study>> studies;
    };

    void indexExisting();
    Patient *registerPatient(DcmDirectoryRecord *record);
    Study *registerStudy(Patient &patient, DcmDirectoryRecord *record);
    Series *registerSeries(Study &study, DcmDirectoryRecord *record);
    Patient *findPatient(DcmItem *dataset);
    E_DirRecType recordTypeOf(const OFString &sopClass, DcmFileFormat &file);
    DcmDirectoryRecord *makeRecord(DcmDirectoryRecord &scratch, E_DirRecType type, DcmFileFormat &file,
                                   const OFString &fileId, const OFFilename &path, bool invent);
    OFCondition addBelowRoot(E_DirRecType type, DcmFileFormat &file, const OFString &fileId,
                             const OFFilename &path);
    OFCondition addToHierarchy(DcmFileFormat &file, const OFString &sopClass, const OFString &fileId,
                               const OFFilename &path, bool invent);

    OFFilename m_scratchFolder;
    OFFilename m_scratchFile;
    std::unique_ptr<DcmDicomDir> m_dicomDir;
    std::vector<std::unique_ptr<Patient>> m_patients;
    std::unordered_map<std::string, Patient *> m_patientById;
    std::unordered_map<std::string, Patient *> m_patientByName;
    std::vector<Series *> m_allSeries;
    // Read without the UID they are found by: kept, never found.
    std::vector<std::unique_ptr<Study>> m_unkeyedStudies;
    std::vector<std::unique_ptr<Series>> m_unkeyedSeries;
    std::unordered_map<std::string, E_DirRecType> m_recordTypes;
    DcmDirectoryRecord m_scratchRoot;
    DcmDirectoryRecord m_scratchPatient;
    DcmDirectoryRecord m_scratchStudy;
    DcmDirectoryRecord m_scratchSeries;
};
