// The Java side of the certificate authority's natives, which webseclib
// (libwebseclib.so) implements.
public class SecureNI {
  static {
    System.loadLibrary("webseclib");
  }

  public native int MakeCliCert(String commonName, String organization, String unit, String locality,
                                String state, String postalCode, String country, String unused1,
                                String unused2, String spkac, String unused3, String keyRing,
                                String password, String required, StringBuffer out);

  public native int MakeSrvCert(String keyRing, String password, String unused, String request,
                                int unusedNumber, String required, StringBuffer out);

  public native int GetCACert(String format, String password, String keyRing, String outputFile,
                              StringBuffer out);
}
