/*
 * Turns a result code into a display text by looking it up in static tables. formatMessage picks
 * one language column of kMessages, while formatLegacyMessage consults kLegacyDifferences first
 * and only then the traditional column of kMessages. Either way a code without a text gets the
 * any-other text of its column, and expand puts the number in place of the placeholder, so the
 * caller gets a message for any code. tabledMessageCodes merges the codes of both tables. The
 * tables are constant and nothing here keeps state between calls.
 */
#include "capicomp/state/message_table.h"

#include <algorithm>
#include <string>

namespace capicomp {
namespace {

// One code with its text in three languages. The rows of kMessages are filled by position, in the
// order English, traditional, simplified; since all three have the same type, two swapped texts
// would compile unnoticed and show up only as the wrong language.
struct MessageRow {
  std::int32_t code;
  // nullptr: the column has no row for the code and falls to its any-other text.
  const char* english;
  // Filled in every row of kMessages. formatLegacyMessage reads it too, so a change to a text here
  // also changes what the second build shows, unless kLegacyDifferences has its own row for that
  // code.
  const char* traditional;
  // Null in more rows than the English column: 1004 and 5068 have an English text but none here,
  // so formatMessage gives those codes the simplified any-other text.
  const char* simplified;
};

// Rows are in ascending order of code, but the lookup scans from the front, does not depend on the
// order and stops at the first match. A new row needs a distinct code and, in a column without a
// text, nullptr and not an empty string, which would count as a text and be returned as it is. A
// code that the second build must not know also needs a nullptr row in kLegacyDifferences,
// otherwise its traditional text appears there as well.
constexpr MessageRow kMessages[] = {
    {0, "Success(%d)", "成功(%d)", "成功(%d)"},
    {1001, "Unable to create directory(%d)", "無法建立目錄(%d)", "无法建立文件夹(%d)"},
    {1002, "Unable to read file(%d)", "檔案無法讀取(%d)", "档案无法读取(%d)"},
    {1003, "Unable to write file(%d)", "檔案無法寫入(%d)", "档案无法写入(%d)"},
    {1004, "Error! PFX file already exists(%d)", "指定條件之PFX已存在(%d)", nullptr},
    {1005, "Error! Unable to load DLL file(%d)", "載入 DLL 檔失敗(%d)", "载入 DLL 档失败(%d)"},
    {1201, "PROPERTY file does not exist(%d)", "PROPERTY 檔不存在(%d)", "PROPERTY 档案不存在(%d)"},
    {1202, "PROPERTY file unable to read(%d)", "PROPERTY 檔無法讀取(%d)",
     "PROPERTY 档无法读取(%d)"},
    {1203, "PROPERTY file unable to write(%d)", "PROPERTY 檔無法寫入(%d)",
     "PROPERTY 档无法写入(%d)"},
    {1500,
     "IE protected mode is activated. Please add the website to trusted websites, and uncheck "
     "default protection mode(%d)",
     "IE 受保護模式已啟動, 請加入信任網站, 並使用預設保護模式(關閉)(%d)",
     "IE 受保护模式已启动, 请加入信任网站, 并使用预设保护模式(关闭)(%d)"},
    {1501, "The generated RSA key is weak, can not be used(%d)", "RSA 產生弱金鑰, 無法使用(%d)",
     "RSA 产生弱金钥, 无法使用(%d)"},
    {3001, "Not yet authenticate(%d)", "尚未認證(%d)", "尚未认证(%d)"},
    {3002, "Authenticate failure(Decrypt)(%d)", "認證失敗(%d)", "认证失败(%d)"},
    {3003, "Authenticate failure(untrust)(%d)", "下單主機不受信任, 認證失敗(%d)",
     "主机不受信任, 认证失败(%d)"},
    {3004, "Authenticate failure(%d)", "認證(回覆)識別元錯誤, 認證失敗(%d)",
     "认证识别元错误, 认证失败(%d)"},
    {3005, "Already Authenticated(%d)", "重複認證(%d)", "重复认证(%d)"},
    {3201, "Smart card service has been stopped(%d)", "智慧卡服務, 已經停止(%d)",
     "智能卡服务, 已经停止(%d)"},
    {3202, "Smart card operation timed out(%d)", "智慧卡拔插, 作業逾時(%d)",
     "智能卡拔插, 作业逾时(%d)"},
    {3203, "Smart card operation failure(%d)", "智慧卡拔插錯誤(%d)", "智能卡拔插错误(%d)"},
    {3204, "Smart card password excessive number of errors has been locked(%d)",
     "智慧卡密碼錯誤次數過多, 已經鎖住(%d)", "智能卡密码错误次数过多, 已经锁住(%d)"},
    {3205, "Invalid smart card services(%d)", "智慧卡服務已經停止(%d)", "智能卡服务已经停止(%d)"},
    {3206, "Smart card PIN code is incorrect(%d)", "智慧卡密碼錯誤(%d)", "智能卡密码错误(%d)"},
    {3207, "Inactive smart card devices, please fix this problem(%d)",
     "發現停用的智慧卡載具(裝置), 請先排除此問題(%d)", "智能卡装置已停用, 请先排除此问题(%d)"},
    {3301, "Credentials Rule Decryption failed(%d)", "憑證規則解密失敗(%d)",
     "证书规则解密失败(%d)"},
    {3302, "Credentials content rule error(%d)", "憑證規則內容錯誤(%d)", "证书规则内容错误(%d)"},
    {5001, "General error(%d)", "一般錯誤(%d)", "一般错误(%d)"},
    {5002, "Memory allocation error occurred(%d)", "配置記憶體發生錯誤(%d)",
     "配置记忆体发生错误(%d)"},
    {5003, "Memory buffer is too small(%d)", "配置記憶體不足(%d)", "配置记忆体不足(%d)"},
    {5004, "Not Supported(%d)", "不支援的功能(%d)", "不支援的功能(%d)"},
    {5005, "Wrong parameters(%d)", "錯誤的參數(%d)", "错误的参数(%d)"},
    {5006, "Handle errors(%d)", "Handle錯誤(%d)", "Handle错误(%d)"},
    {5008, "Base64 encoding errors(%d)", "Base64 編碼錯誤(%d)", "Base64 编码错误(%d)"},
    {5010, "Certificate (or file) error and could not find the specified credentials(%d)",
     "無法在憑證區(或憑證檔)中,找到指定憑證(%d)", "无法在证书区(或证书档)中,找到指定证书(%d)"},
    {5011, "The certificate has expired(%d)", "憑證已過期(%d)", "证书已过期(%d)"},
    {5012, "Certificate is not yet valid(%d)", "憑證尚未合法,無法使用(%d)",
     "证书尚未合法,无法使用(%d)"},
    {5013, "The certificate is expired or unusable(%d)", "憑證可能過期或無法使用(%d)",
     "证书可能过期或无法使用(%d)"},
    {5014, "Certificate subject does not comply(%d)", "憑證主旨錯誤(%d)", "证书主题错误(%d)"},
    {5015, "Unable to find the certificate issuer(%d)", "無法找到憑證發行者(%d)",
     "无法找到证书颁发者(%d)"},
    {5016, "Not legal certificate signature(%d)", "不合法的憑證簽章(%d)", "不合法的证书签章(%d)"},
    {5017, "Inappropriate use of certificate(%d)", "憑證用途(加解密,簽驗章)不合適(%d)",
     "证书用途(加解密,签验章)不合适(%d)"},
    {5018, "Certificate is not yet registered(%d)", "憑證尚未註冊, 無法找到指定憑證(%d)",
     "证书尚未注册, 无法找到指定证书(%d)"},
    {5020, "Certificate is revoked(%d)", "憑證已撤銷(%d)", "证书已撤销(%d)"},
    {5021, "Certificate is revoked(key compromised)(%d)", "憑證已撤銷(金鑰洩露)(%d)",
     "证书已撤销(金钥泄漏)(%d)"},
    {5022, "Certificate is revoked(CA compromised)(%d)", "憑證已撤銷(CA compromised)(%d)",
     "证书已撤销(CA compromised)(%d)"},
    {5023, "Certificate is revoked(affiliation changed)(%d)", "憑證已撤銷(聯盟已變更)(%d)",
     "证书已撤销(联盟已变更)(%d)"},
    {5024, "Certificate is revoked(superseded)(%d)", "憑證已撤銷(已取代)(%d)",
     "证书已撤销(已取代)(%d)"},
    {5025, "Certificate is revoked(cessation)(%d)", "憑證已撤銷(已停止)(%d)",
     "证书已撤销(已停止)(%d)"},
    {5026, "Reserved certificate or hold(%d)", "憑證保留或暫禁(%d)", "证书保留或暂禁(%d)"},
    {5028, "Certificate has been revoked by CRL(%d)", "憑證已被CRL撤銷(%d)", "证书已撤销(%d)"},
    {5030, "CRL expired(%d)", "CRL已過期(%d)", "CRL已过期(%d)"},
    {5031, "CRL is not yet valid(%d)", "不合法的CRL(%d)", "不合法的 CRL(%d)"},
    {5032, "CRL not found(%d)", "無法找到CRL(%d)", "无法找到 CRL(%d)"},
    {5034, "CRL signature value error(%d)", "CRL簽章值錯誤(%d)", "CRL签章值错误(%d)"},
    {5035, "Digest Error(%d)", "Digest錯誤(%d)", "Digest错误(%d)"},
    {5036, "Signature Error(%d)", "不合法的簽章(%d)", "不合法的签章值(%d)"},
    {5037, "Content Error(%d)", "內容錯誤(%d)", "内容错误(%d)"},
    {5040, "Invalid Certificate format(%d)", "憑證格式錯誤(%d)", "证书格式错误(%d)"},
    {5041, "Invalid CRL data format(%d)", "CRL格式錯誤(%d)", "CRL格式错误(%d)"},
    {5042, "Invalid PKCS7 data format(%d)", "錯誤的PKCS7格式(%d)", "错误的PKCS7格式(%d)"},
    {5043, "Invalid Key format(%d)", "Key的格式錯誤(%d)", "Key的格式错误(%d)"},
    {5044, "Invalid Certificate request format(%d)", "不合法的PKCS10格式(%d)",
     "不合法的PKCS10格式(%d)"},
    {5045, "Invalid data format(%d)", "不合適的格式(%d)", "不合适的格式(%d)"},
    {5046, "CSP Name Error: unspecified or is not installed(%d)",
     "CSP 名稱錯誤 : 未指定或未安裝(%d)", "CSP 名称错误 : 未指定或未安装(%d)"},
    {5047, "CSP Name does not support(%d)", "作業系統不支援此 CSP(%d)", "作业系统不支援此 CSP(%d)"},
    {5048, "(AES/SHA2)CSP Name does not support(%d)",
     "強制使用 AES/SHA2 CSP 失敗, 作業系統不支援(%d)",
     "使用 AES/SHA2 CSP 失败, 作业系统不支援(%d)"},
    {5049, "It's forbidden to change to other CSP(%d)",
     "強制使用 AES/SHA2 CSP 情況下, 禁止變更使用其他 CSP(%d)", "禁止变更使用其他 CSP(%d)"},
    {5050, "Object not found(%d)", "物件不存在(%d)", "物件不存在(%d)"},
    {5051, "PKCS7 content without its original plain data(%d)", "PKCS7內容沒有包含原文(%d)",
     "PKCS7内容没有包含原文(%d)"},
    {5052, "PKCS7 context does not contain certificate(%d)", "PKCS7內容沒有包含憑證(%d)",
     "PKCS7内容没有包含证书(%d)"},
    {5053, "PKCS7 context does not contain signer information(%d)", "PKCS7內容沒有包含簽章資訊(%d)",
     "PKCS7内容没有包含签章资讯(%d)"},
    {5054, nullptr, "PKCS7憑證驗證失敗(%d)", nullptr},
    {5055, nullptr, "憑證已過期(%d)", nullptr},
    {5056, nullptr, "憑證尚未合法,無法使用(%d)", nullptr},
    {5057, nullptr, "憑證鏈不完整(%d)", nullptr},
    {5058, nullptr, "憑證鏈不受信任(%d)", nullptr},
    {5059, nullptr, "PKCS7內容驗證(驗簽章)失敗(%d)", nullptr},
    {5060, "Key does not match(%d)", "金鑰不存在(%d)", "金钥不存在(%d)"},
    {5061, "Failure to sign data(%d)", "簽章失敗(%d)", "签章失败(%d)"},
    {5062, "Failure to verify data(%d)", "驗章失敗(%d)", "验章失败(%d)"},
    {5063, "Failure to encrypt data(%d)", "加密失敗(%d)", "加密失败(%d)"},
    {5064, "Failure to decrypt data(%d)", "解密失敗(%d)", "解密失败(%d)"},
    {5065, "Failed to generate key(%d)", "產生金鑰失敗(%d)", "产生金钥失败(%d)"},
    {5066, "Failed to delete certificate(%d)", "刪除憑證失敗(%d)", "删除证书失败(%d)"},
    {5067, "Signing certificate has not be chosen(%d)", "執行簽章時, 尚未選擇簽章憑證(%d)",
     "执行签章时, 尚未选择签章证书(%d)"},
    {5068, "Failure to decrypt session key(%d)", "Session Key 解密失敗(%d)", nullptr},
    {5070, "User pressed the \"Cancel\" button(%d)", "使用者按下\"取消\"按鈕(%d)",
     "使用者按下\"取消\"按钮(%d)"},
    {5071, "wrong password(%d)", "密碼錯誤(%d)", "密码错误(%d)"},
    {5080, "Can not parse the XML file(%d)", "無法剖析XML文件(%d)", "无法解析 XML 文档(%d)"},
    {5081, "In XML can not find the specified tag name(%d)", "無法在XML中,找到指定的標籤名稱(%d)",
     "无法在 XML 中,找到指定的标签名称(%d)"},
    {5200, "Listing CSP Error(%d)", "列舉 CSP 發生錯誤(%d)", "列举 CSP 发生错误(%d)"},
    {5201, "Open \"Personal Certificates\" failed(%d)", "開啟\"個人憑證區\"失敗(%d)",
     "开启\"个人证书区\"失败(%d)"},
    {5202, "Certificate chain does not exist(%d)", "憑證鏈不存在(%d)", "证书链不存在(%d)"},
    {5203, "Error to acquire CSP names(%d)", "無法取得CSP資源(%d)", "无法取得 CSP 资源(%d)"},
    {5204, "Can not find the associated private key(%d)", "找不到關聯的私密金鑰(%d)",
     "找不到关联的私密金钥(%d)"},
    {5205, "Associated private key has been marked as \"can not export\"(%d)",
     "關聯的私密金鑰已被標記成\"不能匯出\"(%d)", "关联的私密金钥已被标记成\"不能导出\"(%d)"},
    {5206, "Access denied \"Personal Certificates\"(%d)", "個人憑證區存取被拒(%d)",
     "个人证书区存取被拒(%d)"},
    {5207, "PFX(P12) file format incorrect(%d)", "PKCS12檔案格式錯誤(%d)",
     "PKCS12档案格式错误(%d)"},
    {5208, "PFX(P12) password error(%d)", "PKCS12 密碼錯誤(%d)", "PKCS12 密码错误(%d)"},
    {5209, "The new password does not match the confirm password(%d)", "新密碼及確認密碼不一致(%d)",
     "新密码及确认密码不一致(%d)"},
    {5210, "PFX certificate or memory area access denied(%d)", "PFX 或記憶體憑證區存取被拒(%d)",
     "PFX 或记忆体证书区存取被拒(%d)"},
    {5211, "CSP access denied(%d)", "CSP 存取被拒(%d)", "CSP 存取被拒(%d)"},
    {5212, "Not Support MERO Cert Store(%d)", "不支援 MERO Cert Store(%d)",
     "不支援 MERO Cert Store(%d)"},
    {5221, "Open \"trusted root certificate\" failed(%d)", "開啟\"信任根憑證區\"失敗(%d)",
     "开启\"信任根证书区\"失败(%d)"},
    {5222, "Open \"trusted certificate\" failed(%d)", "開啟\"信任中繼憑證區\"失敗(%d)",
     "开启\"信任中级证书区\"失败(%d)"},
    {5223, "Open \"others certificate\" failed(%d)", "開啟\"其他人憑證區\"失敗(%d)",
     "开启\"其他人证书区\"失败(%d)"},
    {5224, "Certificate chain is incorrect and can not be trusted(%d)", "憑證鏈有誤, 無法信任(%d)",
     "证书链有误, 无法信任(%d)"},
    {5225, "IC card not ready(%d)", "IC 卡尚未備妥(%d)", "IC 卡尚未备妥(%d)"},
    {5226, "Open \"memory certificate\" failed(%d)", "開啟\"記憶體憑證區\"失敗(%d)",
     "开启\"记忆体证书区\"失败(%d)"},
    {5301, "Key length error(%d)", "金鑰長度錯誤(%d)", "金钥长度错误(%d)"},
    {5302, "Key generation failed(%d)", "金鑰產生失敗(%d)", "金钥产生失败(%d)"},
    {5303, "Failed to produce a PFX file(%d)", "憑證交換檔產生失敗(%d)", "个人证书档产生失败(%d)"},
    {5304, "Failed to produce a certificate request file(%d)", "憑證請求檔產生失敗(%d)",
     "证书请求档产生失败(%d)"},
    {5305, "Bad ASN1 encoding(%d)", "ASN1編碼失敗(%d)", "ASN1编码失败(%d)"},
    {5400, "PFX file not found(%d)", "憑證檔案不存在，請確認憑證路徑(%d)",
     "证书档案不存在, 请确认证书文件夹(%d)"},
    {5401, "Unable to read PFX file(%d)", "憑證交換檔讀取失敗(%d)", "个人证书档读取失败(%d)"},
    {5402, "Unable to write PFX file(%d)", "憑證交換檔寫入失敗(%d)", "个人证书档写入失败(%d)"},
    {5901, "Unicode error(%d)", "Unicode錯誤(%d)", "Unicode错误(%d)"},
    {5902, "File not found(%d)", "File Not Found(%d)", "File Not Found(%d)"},
    {5903, "Path not found(%d)", "Path Not Found(%d)", "Path Not Found(%d)"},
    {5904, "Network path not found(%d)", "Network path was not found(%d)",
     "Network path was not found(%d)"},
    {5905, "Unknown logon user name or bad password(%d)",
     "Unknown logon user name or bad password(%d)", "Unknown logon user name or bad password(%d)"},
    {5906, "Permission denied(%d)", "使用者權限不足(%d)", "使用者权限不足(%d)"},
    {7701, "General error(XML)(%d)", "一般錯誤(%d)", "一般错误(%d)"},
    {7704, "Specified algorithm is incorrect(%d)", "所指定的演算法不正確(%d)",
     "所指定的演算法不正确(%d)"},
    {7705, "Error occurred while performing signature algorithm(%d)",
     "執行簽驗章演算法時發生錯誤(%d)", "执行签验章演算法时发生错误(%d)"},
    {7706, "XML Signature value error(%d)", "簽章值錯誤(%d)", "签章值错误(%d)"},
    {7707, "XML Reference digest value error(%d)", "Reference的摘要值錯誤(%d)",
     "Reference的摘要值错误(%d)"},
    {7708, "Error occurred while performing canonical algorithm(%d)",
     "執行正規化演算法時發生錯誤(%d)", "执行规范化演算法时发生错误(%d)"},
    {7709, "Error occurred while performing Transform algorithm(%d)",
     "執行Transform演算法時發生錯誤(%d)", "执行Transform演算法时发生错误(%d)"},
    {7710, "Error occurred while performing Resolver(%d)", "執行Resolver時發生錯誤(%d)",
     "执行 Resolver 时发生错误(%d)"},
    {7711, "Can not find signature value(%d)", "找不到簽章值(%d)", "找不到签章值(%d)"},
    {7712, "An error occurred while parsing an XML document(%d)", "解析XML文件時發生錯誤(%d)",
     "解析 XML 文档时发生错误(%d)"},
    {7713, "File does not exist or is null(%d)", "所指向的文件不存在或為空值(%d)",
     "文档不存在或为空值(%d)"},
    {7714, "Certificate content and <X509Data> records do not meet(%d)",
     "憑證內容與<X509Data>的記載不符合(%d)", "证书内容与 <X509Data> 的记载不符合(%d)"},
    {7715, "XML file does not exist or malformed(%d)", "XML文件不存在或格式錯誤(%d)",
     "XML 文档不存在或格式错误(%d)"},
    {7716, "The parameter is incorrect(%d)", "參數不正確(%d)", "参数不正确(%d)"},
    {7717, "Not supported C14N algorithms(%d)", "不支援此C14N演算法(%d)",
     "不支援此 C14N 演算法(%d)"},
    {7718, "Not supported signature algorithms(%d)", "不支援此簽章演算法(%d)",
     "不支援此签章演算法(%d)"},
    {7719, "Not supported digest algorithms(%d)", "不支援此摘要演算法(%d)",
     "不支援此摘要演算法(%d)"},
    {8706, "P12 file has not been loaded(%d)", "P12 檔尚未載入(%d)", "P12 档尚未载入(%d)"},
    {8707, "P12 file already loaded(%d)", "P12 檔早已載入(%d)", "P12 档早已载入(%d)"},
    {9001, "Encryption algorithm error(%d)", "加解密演算法錯誤(%d)", "加解密演算法错误(%d)"},
    {9002, "Encrypted format error(%d)", "加解格式錯誤(%d)", "加密格式错误(%d)"},
    {9003, "Password length error(%d)", "加解密密碼長度錯誤(%d)", "加解密密码长度错误(%d)"},
    {9004, "Encryption Error(%d)", "加密錯誤(%d)", "加密错误(%d)"},
    {9005, "Decryption error(%d)", "解密錯誤(%d)", "解密错误(%d)"},
    {9006, "Decryption error, can not find the certificate available(%d)",
     "解密錯誤, 找不到可用憑證(%d)", "解密错误, 找不到可用证书(%d)"},
    {9501, nullptr, "PDF 檔寫入錯誤(%d)", nullptr},
    {9502, nullptr, "PDF 檔讀取錯誤(%d)", nullptr},
    {9503, nullptr, "PDF 檔無法顯示(%d)", nullptr},
    {9504, nullptr, "PDF 檔無法刪除(%d)", nullptr},
    {9505, nullptr, "PDF 檔尚未解密(%d)", nullptr},
};

// Stands in when a code has no row or its row has nullptr in the column asked for. It lies outside
// kMessages, so its own code is not searched and the number shown is the caller's: 1234 in English
// gives Undefined(1234) and the blank that ends the text. All three columns must stay filled,
// since expand builds a string straight from the pointer.
constexpr MessageRow kAnyOther = {0, "Undefined(%d) ", "錯誤碼未定義(%d) ", "错误码未定义(%d) "};

// The second build's older table: the traditional column with these rows changed, added or
// (text nullptr) missing.
struct LegacyRow {
  std::int32_t code;
  // Replaces the traditional text, or supplies one for a code that kMessages lacks. With nullptr
  // the code counts as undefined even though kMessages has a text for it, so a nullptr row and no
  // row at all are different things.
  const char* text;
};

// Rows are of three kinds: 5046 and 5400 reword a text of kMessages, 1101 to 1103 add codes that
// kMessages does not have, and the nullptr rows hide codes that it does have. Removing a nullptr
// row would bring the traditional text of kMessages back, and removing 1101 would turn it into an
// undefined code.
constexpr LegacyRow kLegacyDifferences[] = {
    {1004, nullptr},
    {1005, nullptr},
    {1101, "憑證檔不存在(%d)"},
    {1102, "憑證檔無法讀取(%d)"},
    {1103, "憑證檔無法寫入(%d)"},
    {5046, "CSP 名稱錯誤 : 未指定(%d)"},
    {5054, nullptr},
    {5055, nullptr},
    {5056, nullptr},
    {5057, nullptr},
    {5058, nullptr},
    {5059, nullptr},
    {5068, nullptr},
    {5212, nullptr},
    {5400, "憑證交換檔讀不存在(%d)"},
    {9501, nullptr},
    {9502, nullptr},
    {9503, nullptr},
    {9504, nullptr},
    {9505, nullptr},
};

// Returns a pointer into the constant table, valid for the life of the program, or nullptr when no
// row has the code. A row that is found may still have nullptr in the column wanted, so callers
// test both the row and the text.
const MessageRow* findRow(std::int32_t code) {
  const auto* row = std::find_if(std::begin(kMessages), std::end(kMessages),
                                 [code](const MessageRow& r) { return r.code == code; });
  return row == std::end(kMessages) ? nullptr : row;
}

using Column = const char* MessageRow::*;

// Maps a language to a pointer to member, so that formatMessage can read the same column from the
// row it found and from kAnyOther. This keeps the two in step: a missing simplified text falls to
// the simplified any-other text and not to another language.
Column columnFor(int language) {
  if (language == kLanguageEnglish) return &MessageRow::english;
  if (language == kLanguageSimplifiedChinese) return &MessageRow::simplified;
  // A number other than the two above lands here, so an unknown language is answered from the
  // traditional column and is not an error.
  return &MessageRow::traditional;
}

// Every text carries one "%d" for the code and no other conversion, so substituting it is
// what printf would make of it. The longest result stays well under 200 bytes.
std::string expand(const char* text, std::int32_t code) {
  // The pointer must not be null; both callers put the any-other text in its place first.
  std::string result = text;
  // Only the first placeholder is replaced, and a text without one is returned unchanged. Since no
  // printf is involved, a stray percent sign would be shown as it stands instead of reading an
  // argument that is not there.
  if (const auto at = result.find("%d"); at != std::string::npos) {
    // The 2 is the length of the placeholder. Code 5005 turns Wrong parameters(%d) into Wrong
    // parameters(5005); a negative code keeps its sign.
    result.replace(at, 2, std::to_string(code));
  }
  return result;
}

}  // namespace

// Resolves the text in two steps, row and then column, and both can miss. For 5054 in English the
// row exists but its English text is nullptr, so the result is Undefined(5054) with a trailing
// blank; in the traditional column the same code has its own text.
std::string formatMessage(std::int32_t code, int language) {
  const auto column = columnFor(language);
  const MessageRow* row = findRow(code);
  const char* text = row ? row->*column : nullptr;
  return expand(text ? text : kAnyOther.*column, code);
}

// Lists each code that has a row in either table, ascending and without repeats. Having a row does
// not mean having a text: 9501 is listed although its English and simplified texts are nullptr, so
// walking the list with formatMessage yields the any-other text for some codes.
std::vector<std::int32_t> tabledMessageCodes() {
  std::vector<std::int32_t> codes;
  for (const MessageRow& row : kMessages) codes.push_back(row.code);
  for (const LegacyRow& row : kLegacyDifferences) codes.push_back(row.code);
  // Sorting has to come first: std::unique drops only repeats that stand next to each other, and
  // the two entries for 5046 are far apart until the list is in order.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// The differences are searched before kMessages because they overrule it: 5400 gets the text
// listed there, 5401 has no difference and gets the traditional text of kMessages, and 1004 comes
// out as undefined although kMessages knows it.
std::string formatLegacyMessage(std::int32_t code) {
  const auto* legacy = std::find_if(std::begin(kLegacyDifferences), std::end(kLegacyDifferences),
                                    [code](const LegacyRow& r) { return r.code == code; });
  const char* text = nullptr;
  // The test is whether a row was found, not whether it has a text. Going on to kMessages after a
  // nullptr text would show the very messages these rows hide.
  if (legacy != std::end(kLegacyDifferences)) {
    text = legacy->text;
  } else if (const MessageRow* row = findRow(code)) {
    text = row->traditional;
  }
  // A code listed as missing and a code in neither table both arrive here as nullptr, so the
  // caller cannot tell them apart.
  return expand(text ? text : kAnyOther.traditional, code);
}

}  // namespace capicomp
