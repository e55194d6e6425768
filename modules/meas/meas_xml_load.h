// Loader of the XML form of a measurement configuration and of the project file name.
#pragma once

#include <cstdint>
#include <memory>

#include "meas_cfg.h"
#include "meas_xml_util.h"

class XmlScan;
struct XmlTok_t;
class XmlVTabParser;

class measAppXmlLoad {
public:
  measAppXmlLoad();
  ~measAppXmlLoad();
  measAppXmlLoad(const measAppXmlLoad&) = delete;
  measAppXmlLoad& operator=(const measAppXmlLoad&) = delete;

  // getConfig → the configuration of measType read from xml, with the project file name from
  // no_check (nullptr: none); the caller frees it with meas_app_free_MEASConfiguration.
  // Throws the message text of the first error (logged first); nothing is left allocated.
  MEASConfiguration* getConfig(int measType, const char* xml, const char* no_check);

private:
  using Where = measxml::Where;
  struct Seq;
  struct FreeCfg {
    void operator()(MEASConfiguration* c) const;
  };

  void readDocument(XmlScan& scan);
  void readAcqInfo(XmlScan& scan);
  void readText(XmlScan& scan, const char* element, char* field);
  void readGlobStartCond(XmlScan& scan);
  void readPreTriggerTime(XmlScan& scan);
  void readTeleInfo(XmlScan& scan);
  void readBlock(XmlScan& scan);
  void readCopySeq(XmlScan& scan, int num_seqs);
  void readAdr(XmlScan& scan, Seq& seq);
  void readCondition(XmlScan& scan);
  void buildBlockList(BlkInfo& b, int num_seqs, const Where& at);
  void readNoCheck(XmlScan& scan);
  void readUncheckedContent(XmlScan& scan, XmlTok_t& tok);

  std::unique_ptr<MEASConfiguration, FreeCfg> cfg_;
  std::unique_ptr<Seq[]> seqs_;
  std::unique_ptr<XmlVTabParser> rasters_;
  std::unique_ptr<XmlVTabParser> modes_;
  bool block_seen_[MEAS_MAX_BLOCKS] = {};
  bool cond_seen_[MEAS_MAX_CONDITIONS] = {};
  bool acq_seen_ = false;
};
