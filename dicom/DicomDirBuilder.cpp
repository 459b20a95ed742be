/*
 * Adds DICOM files one at a time to the record tree of a DICOMDIR, which write() then saves.
 * create() or open() has to come first; open() also walks the records already there into lookup
 * maps. addFile() reads a file's header, checks it, and either puts one record straight below the
 * root or goes down patient, study and series, making each level the maps do not hold. New records
 * are built under empty scratch parents and then moved. Patients, studies and series enter the
 * tree at once, while instances wait in each series' ordered list until write() places them.
 */
#include "DicomDirBuilder.h"

#include "DcmtkGuard.h"
#include "DescriptorInputStream.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cctype>
#include <cstdio>

#include <fcntl.h>

namespace {

// Names in the scratch folder: the probe's DICOMDIR and the header it lists.
const char *const ScratchDicomDir = "PROBE";
// Both names are valid file ID components, in upper case and at most eight characters long, which
// adding a file to a DICOMDIR requires.
const char *const ScratchObject = "HEADER";

// Empty for a null item and for a missing or empty attribute, so callers test for emptiness alone.
// Several values come joined by backslashes. The maps are filled and searched with keys from this
// one function, which keeps both sides in the same form.
std::string valueOf(DcmItem *item, const DcmTagKey &key)
{
    OFString value;
    if (item)
        item->findAndGetOFStringArray(key, value);
    return std::string(value.c_str(), value.length());
}

// DCMTK's file ID: path separators as backslashes, letters in upper case,
// other characters dropped.
OFString fileIdOf(const OFFilename &fileName)
{
    // With "/" as the path separator, "img/ct-01.dcm" becomes "IMG\CT01DCM": the hyphen and the
    // dot are dropped and the digits stay.
    OFString id;
    for (const char *c = fileName.getCharPointer(); c && *c; ++c) {
        if (*c == PATH_SEPARATOR)
            id += '\\';
        else if (std::isalpha(static_cast<unsigned char>(*c)))
            id += char(std::toupper(static_cast<unsigned char>(*c)));
        else if (std::isdigit(static_cast<unsigned char>(*c)) || *c == '_' || *c == '\\')
            id += *c;
    }
    return id;
}

// The key that orders a record among its siblings, as DCMTK inserts them.
bool orderKeyOf(E_DirRecType type, DcmTagKey &key)
{
    // False means the type has no order and its records are appended; key is then left as it was.
    switch (type) {
    case ERT_Overlay:
        key = DCM_RETIRED_OverlayNumber;
        return true;
    case ERT_Curve:
        key = DCM_RETIRED_CurveNumber;
        return true;
    case ERT_ModalityLut:
    case ERT_VoiLut:
        key = DCM_RETIRED_LUTNumber;
        return true;
    case ERT_Series:
        key = DCM_SeriesNumber;
        return true;
    case ERT_Stereometric:
    case ERT_Plan:
    case ERT_Patient:
    case ERT_Study:
        return false;
    default:
        key = DCM_InstanceNumber;
        return true;
    }
}

// Where DCMTK puts a new record among its siblings: before the first with a
// greater number, else at the end. Series are few; this walks them.
void insertOrdered(DcmDirectoryRecord *parent, DcmDirectoryRecord *child, E_DirRecType type)
{
    // Only a strictly greater number stops the walk, so equal numbers keep their order of arrival:
    // a new 3 among 1, 3, 5 goes before the 5. A child without a readable number goes to the end,
    // and siblings without one are passed over.
    DcmTagKey key;
    Sint32 number = 0;
    if (orderKeyOf(type, key) && child->findAndGetSint32(key, number).good()) {
        DcmDirectoryRecord *sibling = nullptr;
        // nextSub also moves the parent's current position, which insertSubAtCurrentPos relies on;
        // nothing may touch the parent's list between the two calls.
        while ((sibling = parent->nextSub(sibling)) != nullptr) {
            Sint32 other = 0;
            if (sibling->findAndGetSint32(key, other).good() && other > number) {
                parent->insertSubAtCurrentPos(child, OFTrue);
                return;
            }
        }
    }
    parent->insertSub(child);
}

// The record made under a scratch parent, taken off it.
DcmDirectoryRecord *takeOnlyChild(DcmDirectoryRecord &scratch)
{
    // removeSub detaches the record without deleting it, so the caller now has to place it. The
    // scratch parent is empty again for the next record.
    return scratch.cardSub() == 1 ? scratch.removeSub(0UL) : nullptr;
}

} // namespace

// Unnumbered records are appended and stay out of m_numbered, so they never decide where another
// goes. Records read from an existing DICOMDIR are appended in the order they had, even when their
// numbers are not ascending.
void DicomDirBuilder::OrderedChildren::add(DcmDirectoryRecord *record, E_DirRecType type, bool added)
{
    m_changed = m_changed || added;
    DcmTagKey key;
    Sint32 number = 0;
    if (!orderKeyOf(type, key) || record->findAndGetSint32(key, number).bad()) {
        m_order.push_back(record);
        return;
    }
    auto position = m_order.end();
    if (added && m_sorted) {
        // The numbered records stay in order among themselves, so the first
        // greater one in the list is the least greater one.
        const auto greater = m_numbered.upper_bound(number);
        if (greater != m_numbered.end())
            position = greater->second;
    } else if (added) {
        // Out of order, the least greater number need not be the first greater one in the list.
        // With 1, 5, 3 read from the DICOMDIR, a new 2 belongs before the 5, yet upper_bound would
        // give the 3; hence the walk.
        for (auto it = m_order.begin(); it != m_order.end(); ++it) {
            Sint32 other = 0;
            if ((*it)->findAndGetSint32(key, other).good() && other > number) {
                position = it;
                break;
            }
        }
    }
    // Reading 3 after 1 and 5 puts it at the end while the greatest number so far is 5, which ends
    // the sorted state for good.
    if (position == m_order.end() && !m_numbered.empty() && std::prev(m_numbered.end())->first > number)
        m_sorted = false;
    // List iterators stay valid when other elements are inserted, which is what lets m_numbered
    // keep them.
    m_numbered.emplace(number, m_order.insert(position, record));
}

// Detaches every child and inserts them again in list order. The list must therefore hold all
// children of the parent, those read as well as those added, or the missing ones would drop out of
// the DICOMDIR.
void DicomDirBuilder::OrderedChildren::placeUnder(DcmDirectoryRecord *parent)
{
    while (parent->cardSub() > 0)
        parent->removeSub(0UL);
    for (DcmDirectoryRecord *record : m_order)
        parent->insertSub(record);
    m_changed = false;
}

// Each scratch parent has the type that stands above the records built under it, since DCMTK
// accepts a child only below a fitting parent: patients under the root, studies under a patient,
// series under a study, instances under a series.
DicomDirBuilder::DicomDirBuilder(const OFFilename &scratchFolder)
    : m_scratchFolder(scratchFolder)
    , m_scratchRoot(ERT_root, nullptr, OFFilename())
    , m_scratchPatient(ERT_Patient, nullptr, OFFilename())
    , m_scratchStudy(ERT_Study, nullptr, OFFilename())
    , m_scratchSeries(ERT_Series, nullptr, OFFilename())
{
    OFStandard::combineDirAndFilename(m_scratchFile, m_scratchFolder, ScratchDicomDir, OFTrue);
    // Values are invented file by file, where one is missing (addFile).
    enableInventMode(OFFalse);
    disableBackupMode(OFTrue);
    // A double negative: OFFalse leaves the transfer syntax check on.
    disableTransferSyntaxCheck(OFFalse);
}

DicomDirBuilder::~DicomDirBuilder() = default;

OFCondition DicomDirBuilder::create(const OFFilename &path, const char *fileSetId)
{
    // Meant for the start of a builder's life: the maps point into the records of this DICOMDIR,
    // and nothing here empties them for another.
    m_dicomDir.reset(new DcmDicomDir(path, fileSetId));
    return m_dicomDir->error();
}

OFCondition DicomDirBuilder::open(const OFFilename &path)
{
    // After a failed read m_dicomDir stays set and the maps stay empty. addFile only tests that a
    // DICOMDIR is there, so the caller has to heed the result.
    m_dicomDir.reset(new DcmDicomDir(path));
    if (m_dicomDir->error().bad())
        return m_dicomDir->error();
    indexExisting();
    return EC_Normal;
}

void DicomDirBuilder::indexExisting()
{
    DcmDirectoryRecord &root = m_dicomDir->getRootRecord();
    // nextSub gives the first child for null and otherwise the one after its argument. Records of
    // another type at a level are left out of the maps but remain in the tree.
    for (DcmDirectoryRecord *p = nullptr; (p = root.nextSub(p)) != nullptr;) {
        if (p->getRecordType() != ERT_Patient)
            continue;
        Patient *patient = registerPatient(p);
        for (DcmDirectoryRecord *st = nullptr; (st = p->nextSub(st)) != nullptr;) {
            if (st->getRecordType() != ERT_Study)
                continue;
            Study *study = registerStudy(*patient, st);
            for (DcmDirectoryRecord *se = nullptr; (se = st->nextSub(se)) != nullptr;) {
                if (se->getRecordType() != ERT_Series)
                    continue;
                Series *series = registerSeries(*study, se);
                for (DcmDirectoryRecord *i = nullptr; (i = se->nextSub(i)) != nullptr;) {
                    // Passing false leaves the list unchanged in write()'s eyes, so a series that
                    // gains no file is not rebuilt.
                    series->children.add(i, i->getRecordType(), false);
                    series->instances.insert(std::to_string(int(i->getRecordType())) + '/'
                                             + valueOf(i, DCM_ReferencedSOPInstanceUIDInFile));
                }
            }
        }
    }
}

DicomDirBuilder::Patient *DicomDirBuilder::registerPatient(DcmDirectoryRecord *record)
{
    // Each patient is allocated on its own, so the pointers in both maps survive the growth of
    // this vector.
    m_patients.emplace_back(new Patient);
    Patient *patient = m_patients.back().get();
    patient->record = record;
    const std::string id = valueOf(record, DCM_PatientID);
    const std::string name = valueOf(record, DCM_PatientName);
    // The first of equal records is the one DCMTK finds.
    if (!id.empty())
        m_patientById.emplace(id, patient);
    if (!name.empty())
        m_patientByName.emplace(name, patient);
    return patient;
}

DicomDirBuilder::Study *DicomDirBuilder::registerStudy(Patient &patient, DcmDirectoryRecord *record)
{
    std::unique_ptr<Study> study(new Study);
    study->record = record;
    Study *made = study.get();
    const std::string uid = valueOf(record, DCM_StudyInstanceUID);
    if (!uid.empty())
        patient.studies.emplace(uid, std::move(study));
    else
        m_unkeyedStudies.push_back(std::move(study));
    return made;
}

DicomDirBuilder::Series *DicomDirBuilder::registerSeries(Study &study, DcmDirectoryRecord *record)
{
    std::unique_ptr<Series> series(new Series);
    series->record = record;
    Series *made = series.get();
    m_allSeries.push_back(made);
    const std::string uid = valueOf(record, DCM_SeriesInstanceUID);
    if (!uid.empty())
        study.series.emplace(uid, std::move(series));
    else
        m_unkeyedSeries.push_back(std::move(series));
    return made;
}

DicomDirBuilder::Patient *DicomDirBuilder::findPatient(DcmItem *dataset)
{
    // PatientID first; without one, the name (DCMTK's match).
    const std::string id = valueOf(dataset, DCM_PatientID);
    // The name counts only when the file has no ID. A file with an ID the index lacks gets a new
    // patient, even if a record with the same name exists.
    const auto &index = id.empty() ? m_patientByName : m_patientById;
    const auto found = index.find(id.empty() ? valueOf(dataset, DCM_PatientName) : id);
    return found == index.end() ? nullptr : found->second;
}

// DCMTK keeps its mapping of SOP classes to record types to itself: it is
// asked once per SOP class, by a DICOMDIR of this one file. DCMTK reads by
// path, so what it reads is the header already read, written into the
// private folder: the file's own path may lead elsewhere by now.
E_DirRecType DicomDirBuilder::recordTypeOf(const OFString &sopClass, DcmFileFormat &file)
{
    // Returns ERT_root for a failed probe, a type no instance can have. That answer is not
    // remembered, so the next file of the class is probed again.
    const std::string key(sopClass.c_str(), sopClass.length());
    const auto known = m_recordTypes.find(key);
    if (known != m_recordTypes.end())
        return known->second;
    OFFilename header;
    OFStandard::combineDirAndFilename(header, m_scratchFolder, ScratchObject, OFTrue);
    E_DirRecType type = ERT_Image;
    {
        DicomDirInterface probe;
        // Inventing is on here so that a value missing from this file does not stop the probe;
        // only the record type is wanted from it.
        probe.enableInventMode(OFTrue);
        probe.disableBackupMode(OFTrue);
        probe.disableTransferSyntaxCheck(OFFalse);
        const bool probed
            = DcmtkGuard::runCondition("addFileToDicomDir", QString::fromLocal8Bit(header.getCharPointer()), [&] {
                  // Writes the header in the transfer syntax it has and leaves the meta
                  // information as read, so the probe sees the same SOP class. Each step below
                  // runs only if the one before succeeded.
                  OFCondition status = file.saveFile(header, EXS_Unknown, EET_ExplicitLength, EGL_recalcGL,
                                                     EPD_noChange, 0, 0, EWM_dontUpdateMeta);
                  if (status.good())
                      status = probe.createNewDicomDir(AP_GeneralPurpose, m_scratchFile, "PROBE");
                  if (status.good())
                      status = probe.addDicomFile(ScratchObject, m_scratchFolder);
                  return status.good() ? probe.writeDicomDir() : status;
              }).good();
        // Removed before the result is looked at, so that a failed probe leaves no header behind
        // either.
        std::remove(header.getCharPointer());
        if (!probed)
            return ERT_root;
    }
    {
        DcmDicomDir written(m_scratchFile);
        DcmDirectoryRecord *record = &written.getRootRecord();
        // The probe's DICOMDIR holds one file and thus a single chain: root, patient, study,
        // series, instance. Following the first child to the end leaves the type of the last
        // record, the instance, in type.
        while (record && record->cardSub() > 0) {
            record = record->getSub(0);
            type = record->getRecordType();
        }
    }
    // The block above has ended, so the DICOMDIR object is gone before its file is removed.
    std::remove(m_scratchFile.getCharPointer());
    m_recordTypes.emplace(key, type);
    return type;
}

DcmDirectoryRecord *DicomDirBuilder::makeRecord(DcmDirectoryRecord &scratch, E_DirRecType type,
                                                DcmFileFormat &file, const OFString &fileId,
                                                const OFFilename &path, bool invent)
{
    // The scratch parent is empty at this point, so addRecord has no sibling to match the file
    // with or to sort it among, and its cost does not grow with the DICOMDIR.
    if (!addRecord(&scratch, type, &file, fileId, path))
        return nullptr;
    // Alone under its scratch parent, and without its children yet, the new
    // record is the only one DCMTK's invention walks, and numbers come from
    // DCMTK's own counters as they did when it walked the whole DICOMDIR.
    if (invent) {
        // These routines work on the children of the record they are given, hence the scratch
        // parent rather than the new record. OFFalse keeps the patient's from going down to lower
        // levels.
        if (type == ERT_Patient)
            inventMissingAttributes(&scratch, OFFalse);
        else if (type == ERT_Study)
            inventMissingStudyLevelAttributes(&scratch);
        else if (type == ERT_Series)
            inventMissingSeriesLevelAttributes(&scratch);
        else
            inventMissingInstanceLevelAttributes(&scratch);
    }
    // Taken off only after inventing, which needs the record below its parent.
    return takeOnlyChild(scratch);
}

OFCondition DicomDirBuilder::addBelowRoot(E_DirRecType type, DcmFileFormat &file, const OFString &fileId,
                                          const OFFilename &path)
{
    // Hanging protocols, palettes and implants: few, below the root, found
    // by DCMTK itself.
    return addRecord(&m_dicomDir->getRootRecord(), type, &file, fileId, path) ? EC_Normal : EC_CorruptedData;
}

OFCondition DicomDirBuilder::addToHierarchy(DcmFileFormat &file, const OFString &sopClass,
                                            const OFString &fileId, const OFFilename &path, bool invent)
{
    DcmDataset *dataset = file.getDataset();
    Patient *patient = findPatient(dataset);
    // Each level is registered as soon as it is made, so the next file of the same patient, study
    // or series finds it. Patients and studies have no order key and are appended.
    if (!patient) {
        DcmDirectoryRecord *record = makeRecord(m_scratchRoot, ERT_Patient, file, fileId, path, invent);
        if (!record)
            return EC_CorruptedData;
        m_dicomDir->getRootRecord().insertSub(record);
        patient = registerPatient(record);
    }
    // An empty UID is never a key of the map, so looking one up finds nothing.
    const std::string studyUid = valueOf(dataset, DCM_StudyInstanceUID);
    auto studyFound = patient->studies.find(studyUid);
    Study *study = studyFound == patient->studies.end() ? nullptr : studyFound->second.get();
    if (!study) {
        DcmDirectoryRecord *record = makeRecord(m_scratchPatient, ERT_Study, file, fileId, path, invent);
        if (!record)
            return EC_CorruptedData;
        patient->record->insertSub(record);
        study = registerStudy(*patient, record);
    }
    const std::string seriesUid = valueOf(dataset, DCM_SeriesInstanceUID);
    auto seriesFound = study->series.find(seriesUid);
    Series *series = seriesFound == study->series.end() ? nullptr : seriesFound->second.get();
    if (!series) {
        DcmDirectoryRecord *record = makeRecord(m_scratchStudy, ERT_Series, file, fileId, path, invent);
        if (!record)
            return EC_CorruptedData;
        // Series go to their sorted place right away, unlike instances, whose placing waits for
        // write().
        insertOrdered(study->record, record, ERT_Series);
        series = registerSeries(*study, record);
    }
    const E_DirRecType type = recordTypeOf(sopClass, file);
    if (type == ERT_root)
        return EC_CorruptedData;
    // The type is part of the key, as in indexExisting: the same UID counts as listed only under
    // the same record type.
    const std::string instanceKey = std::to_string(int(type)) + '/' + valueOf(dataset, DCM_SOPInstanceUID);
    // Listed already: DCMTK keeps the record it has, and so does this.
    if (valueOf(dataset, DCM_SOPInstanceUID).empty() || series->instances.count(instanceKey) > 0)
        return EC_Normal;
    DcmDirectoryRecord *record = makeRecord(m_scratchSeries, type, file, fileId, path, invent);
    if (!record)
        return EC_CorruptedData;
    // Noted only once the record exists, so a file whose record could not be made is not taken for
    // listed when it is added again.
    series->instances.insert(instanceKey);
    series->children.add(record, type, true);
    return EC_Normal;
}

OFCondition DicomDirBuilder::addFile(const OFFilename &fileId, int fd, const OFFilename &path)
{
    if (!m_dicomDir)
        return EC_IllegalCall;
    if (!isFilenameValid(fileId))
        return EC_IllegalParameter;
    // Read as DcmFileFormat::loadFileUntilTag reads, from the descriptor:
    // the values left in the file are read through it too.
    DescriptorInputStream stream(HeldDescriptor::adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0), path), 0);
    // Declared after the stream and so destroyed before it.
    DcmFileFormat file;
    OFCondition status = stream.status();
    if (status.bad())
        return status;
    // The records need nothing from the pixels or past them.
    file.transferInit();
    // Stops at the pixel data element. transferInit has to come before the read, and transferEnd
    // follows it even when it failed, so the status is tested only after both.
    status = file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, DCM_PixelData);
    file.transferEnd();
    if (status.bad())
        return status;
    DcmMetaInfo *meta = file.getMetaInfo();
    DcmDataset *dataset = file.getDataset();
    // A bare dataset without meta information is refused here, as the SOP class that picks the
    // record's place is read from the meta information below.
    if (!meta || meta->card() == 0)
        return EC_FileMetaInfoHeaderMissing;
    if (!dataset || dataset->card() == 0)
        return EC_CorruptedData;
    status = checkSOPClassAndXfer(meta, dataset, path);
    if (status.bad())
        return status;
    // Values are invented only for a file that lacks one the records need.
    bool invent = false;
    // The first check runs without inventing. If it fails, a second one with inventing on tells
    // whether what is missing can be made up; if not, the file is refused before any record is
    // made.
    if (checkMandatoryAttributes(meta, dataset, path).bad()) {
        enableInventMode(OFTrue);
        const bool passes = checkMandatoryAttributes(meta, dataset, path).good();
        enableInventMode(OFFalse);
        if (!passes)
            return EC_ApplicationProfileViolated;
        invent = true;
    }
    const OFString fileIdText = fileIdOf(fileId);
    OFString sopClass;
    meta->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
    // The record builders read this mode from the base class. No branch below returns early, so
    // the mode is off again for the next file.
    enableInventMode(invent ? OFTrue : OFFalse);
    if (sopClass == UID_HangingProtocolStorage)
        status = addBelowRoot(ERT_HangingProtocol, file, fileIdText, path);
    else if (sopClass == UID_ColorPaletteStorage)
        status = addBelowRoot(ERT_Palette, file, fileIdText, path);
    else if (sopClass == UID_GenericImplantTemplateStorage)
        status = addBelowRoot(ERT_Implant, file, fileIdText, path);
    // DCMTK's own pairing of these two.
    else if (sopClass == UID_ImplantAssemblyTemplateStorage)
        status = addBelowRoot(ERT_ImplantGroup, file, fileIdText, path);
    else if (sopClass == UID_ImplantTemplateGroupStorage)
        status = addBelowRoot(ERT_ImplantAssy, file, fileIdText, path);
    else
        status = addToHierarchy(file, sopClass, fileIdText, path, invent);
    enableInventMode(OFFalse);
    return status;
}

OFCondition DicomDirBuilder::write()
{
    if (!m_dicomDir)
        return EC_IllegalCall;
    // Placing all new instances of a series in one pass here spares a walk of its children for
    // each file. placeUnder clears the changed mark, so a second write() rebuilds only series that
    // have grown since.
    for (Series *series : m_allSeries) {
        if (series->children.changed())
            series->children.placeUnder(series->record);
    }
    // With undefined length, sequences end in delimiters instead of stating their size, and group
    // length elements are left out.
    return m_dicomDir->write(DICOMDIR_DEFAULT_TRANSFERSYNTAX, EET_UndefinedLength, EGL_withoutGL);
}
